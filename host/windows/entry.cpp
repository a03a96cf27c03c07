// The program's entry on Windows: the command line in UTF-16, as Windows gives it,
// handed to the installer's main in UTF-8, the form every host's arguments take.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

int installer_main(int argc, char** argv);

namespace {

char argument_bytes[32768];
char* arguments[256];

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Output as written, byte for byte: no "\r" before each "\n".
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  int used = 0, count = 0;
  for (int i = 0; i < argc && count < 255; ++i) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument_bytes + used,
                            static_cast<int>(sizeof argument_bytes) - used, nullptr, nullptr);
    if (n <= 0) break;
    arguments[count++] = argument_bytes + used;
    used += n;
  }
  arguments[count] = nullptr;
  return installer_main(count, arguments);
}
