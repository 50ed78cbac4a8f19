#include <cstdio>

int main() {
  std::printf("vorlix-api: start-up not built yet\n");
  return 1;
}
