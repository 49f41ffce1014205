#include <cstdio>

int main() {
  std::fprintf(stderr, "error: this build has no window yet; use --headless or --bench\n");
  return 2;
}
