/*
 * Implements the header and query lists and the buffered reply. Both lists are vectors searched
 * from the front, which keeps order and repeated names; header names match through EqualFold,
 * query keys byte for byte. The first WriteHeader, Write or WriteFile fixes a reply's status, and
 * only ResetForError changes it afterwards. Views returned by Headers point into the stored
 * strings, so they must not be used after the fields change.
 */
#include "platform/http/types.h"

#include <algorithm>
#include <cstring>

namespace platform::http {
namespace {

// ASCII case folding: header names are ASCII tokens (and this avoids the
// locale lookups of std::tolower on a hot path).
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Names mostly arrive in the case they are looked up in: folded only
  // where the bytes differ.
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) {
    return true;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// QueryValues::Get returns a reference, so a miss needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) {
      return v;
    }
  }
  // A field with an empty value gives the same result as a missing one; Has tells them apart.
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) {
      out.emplace_back(v);
    }
  }
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
  if (it == fields_.end()) {
    Add(name, value);
    return;
  }
  it->second.assign(value);
  auto first = it + 1;
  // Later duplicates go, and the first keeps its place and spelling: setting "a" to 9 in A:1, B:2,
  // a:3 leaves A:9, B:2.
  fields_.erase(std::remove_if(first, fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  // Room for the usual few fields at once, rather than growing by one, two, four.
  if (fields_.capacity() == 0) {
    fields_.reserve(8);
  }
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

const std::string& QueryValues::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) {
      return v;
    }
  }
  return kEmpty;
}

bool QueryValues::Has(std::string_view key) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == key; });
}

std::vector<std::string> QueryValues::All(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) {
      out.push_back(v);
    }
  }
  return out;
}

std::string_view Request::Var(std::string_view name) const {
  // The map's transparent comparator finds a string_view without building a string.
  auto it = vars.find(name);
  return it == vars.end() ? std::string_view() : std::string_view(it->second);
}

void ResponseWriter::WriteHeader(int status) {
  // A status once set stays: after WriteHeader(404), a Write appends its text and the reply is
  // still a 404.
  if (written_) {
    return;
  }
  status_ = status;
  written_ = true;
}

void ResponseWriter::Write(std::string_view data) {
  if (!written_) {
    WriteHeader(200);
  }
  body_.append(data);
}

void ResponseWriter::WriteFile(std::shared_ptr<File> file, std::int64_t offset, std::int64_t length) {
  if (!written_) {
    WriteHeader(200);
  }
  // A second call replaces the file part rather than adding to it.
  file_body_ = FileBody{std::move(file), offset, length};
}

void ResponseWriter::ResetForError(int status) {
  body_.clear();
  file_body_ = FileBody{};
  status_ = status;
  // Marks the new status as final, so a later WriteHeader is ignored and Header() hands out the
  // discarded set.
  written_ = true;
}

}  // namespace platform::http
