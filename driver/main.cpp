// vordex-setup DIR: finishes an application's installation in DIR.

#include <cstdio>
#include <cstring>

#include "driver/setup.h"

namespace {

constexpr char kHelp[] =
    "Usage: vordex-setup DIR\n"
    "\n"
    "Finishes the installation of the application in directory DIR:\n"
    "  - sets DictPath, DocPath and MacroPath in section [Preferences] of\n"
    "    DIR\\VORDEX.INI to DIR, Measurement to MM, and Size in section [Page]\n"
    "    to A4, where those keys already exist;\n"
    "  - removes from the desktop's Templates folder every file whose name\n"
    "    begins with VORDEX.\n"
    "\n"
    "Problems with the settings file are shown in boxes captioned \"Error\".\n"
    "A run always exits with status 1.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vordex-setup %s\n", VORDEX_VERSION);
    return 0;
  }
  return RunSetup(argc > 1 ? argv[1] : nullptr);
}
