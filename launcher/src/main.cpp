#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "headless.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  larkspire::CliOutcome parsed = larkspire::parse_cli(args, std::cout, std::cerr);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const larkspire::Cli& cli = std::get<larkspire::Cli>(parsed);
  if (cli.headless) return larkspire::run_headless(cli);
  if (cli.bench) return larkspire::run_bench(cli);
  std::cerr << "error: this build has no window yet; use --headless or --bench\n";
  return 2;
}
