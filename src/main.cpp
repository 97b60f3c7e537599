// Process entry.
#include <cstdio>

int main() {
  std::puts("Quorvel");
  return 0;
}
