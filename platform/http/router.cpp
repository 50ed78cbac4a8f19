/*
 * Resolves a method and path to a handler by walking a tree of path segments, one tree per method.
 * Add splits a pattern and grows the tree along it; Find splits the request path the same way and
 * has Search walk it, backtracking where a branch fails. A Match points into the tree's nodes, so
 * it must not outlive the router. Nothing here locks: finish adding routes before concurrent
 * lookups begin.
 */
#include "platform/http/router.h"

#include <optional>

namespace platform::http {
namespace {

// Drops the first character unchecked, so callers pass a non-empty path that starts with "/". A
// trailing slash counts: "/a/" gives "a" and "", "/a" only "a". The views point into path's own
// buffer.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  out.reserve(8);  // routes have a few segments: one allocation, not one per doubling
  // "/" is one empty segment, so a one-segment variable matches the root.
  std::string_view rest = path.substr(1);
  size_t i = 0;
  while (true) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) {
      out.push_back(rest.substr(i));
      break;
    }
    out.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> var;
  std::string var_name;
  // Empty on a node that is only a prefix: adding "/a/b" alone leaves "a" without one, so "/a"
  // does not match.
  std::optional<Handler> handler;
  std::string pattern;
  bool light = false;
  void* data = nullptr;
};

struct Router::Tree {
  std::string method;
  Node root;
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

platform::Error Router::Add(std::string_view method, std::string_view pattern, Handler handler, bool light,
                            void* data) {
  if (pattern.empty() || pattern.front() != '/') {
    return platform::Error("invalid route path: " + std::string(pattern));
  }
  Tree* tree = nullptr;
  for (auto& t : trees_) {
    if (t->method == method) {
      tree = t.get();
    }
  }
  if (tree == nullptr) {
    trees_.push_back(std::make_unique<Tree>());
    tree = trees_.back().get();
    tree->method = std::string(method);
  }
  Node* node = &tree->root;
  for (auto seg : Segments(pattern)) {
    if (!seg.empty() && seg.front() == ':') {
      if (!node->var) {
        node->var = std::make_unique<Node>();
        node->var->var_name = std::string(seg.substr(1));
      }
      node = node->var.get();
    } else {
      auto it = node->literal.find(seg);
      if (it == node->literal.end()) {
        it = node->literal.emplace(std::string(seg), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  // Reaching a taken node means every node on the way already existed, so a refused pattern leaves
  // the tree unchanged.
  if (node->handler) {
    return platform::Error("duplicate route: " + std::string(method) + " " + std::string(pattern));
  }
  node->handler = std::move(handler);
  node->pattern = std::string(pattern);
  node->light = light;
  node->data = data;
  return {};
}

namespace {

// A template because Node is private to Router and a free function cannot name it. With routes
// "/a/b/d" and "/a/:x/c", "/a/b/c" first follows the literal "b", fails at "c", then returns to
// bind x to "b".
template <class NodeT>
const NodeT* Search(const NodeT* node, const std::vector<std::string_view>& segs, size_t i,
                    std::vector<std::pair<std::string, std::string>>* vars) {
  if (i == segs.size()) {
    return node->handler ? node : nullptr;
  }
  auto it = node->literal.find(segs[i]);
  if (it != node->literal.end()) {
    if (auto* found = Search(it->second.get(), segs, i + 1, vars)) {
      return found;
    }
  }
  if (node->var) {
    size_t mark = vars ? vars->size() : 0;
    if (vars) {
      vars->emplace_back(node->var->var_name, std::string(segs[i]));
    }
    if (auto* found = Search(node->var.get(), segs, i + 1, vars)) {
      return found;
    }
    if (vars) {
      // Drops the failed branch's capture, so the caller's next attempt starts with only its own.
      vars->resize(mark);
    }
  }
  return nullptr;
}

}  // namespace

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  auto segs = Segments(path.empty() ? std::string_view("/") : path);
  // A segment binds at most one variable, so this never regrows.
  m.vars.reserve(segs.size());
  for (const auto& t : trees_) {
    if (t->method != method) {
      continue;
    }
    if (const Node* n = Search(&t->root, segs, 0, &m.vars)) {
      m.outcome = Outcome::kFound;
      m.handler = &*n->handler;
      m.pattern = &n->pattern;
      m.light = n->light;
      m.data = n->data;
      return m;
    }
  }
  m.vars.clear();
  for (const auto& t : trees_) {
    // Null vars skips copying captures, since only the existence of a match matters here.
    if (t->method != method && Search<Node>(&t->root, segs, 0, nullptr) != nullptr) {
      m.allow.push_back(t->method);
    }
  }
  m.outcome = m.allow.empty() ? Outcome::kNotFound : Outcome::kNotAllowed;
  return m;
}

}  // namespace platform::http
