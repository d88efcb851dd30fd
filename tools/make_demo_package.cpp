// Writes the demo source package into a folder, so the tool can be run and
// tried without the real mod's files.
#include <cstdio>
#include <string>

#include "tools/demo_package.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_package <folder>\n");
    return 2;
  }
  const auto files = bvl::demoSourcePackage();
  if (!files) {
    std::fprintf(stderr, "make_demo_package: %s\n",
                 files.error().message().c_str());
    return 1;
  }
  if (const auto written = bvl::writePackageFiles(argv[1], *files); !written) {
    std::fprintf(stderr, "make_demo_package: %s\n",
                 written.error().message().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  for (const auto& file : *files) bytes += file.bytes.size();
  std::printf("wrote %zu files (%zu bytes) below %s\n", files->size(), bytes,
              argv[1]);
  return 0;
}
