# The machines an installer stub is built for, one row each:
#   the name that mkinstaller's --arch takes and the listings show (program_machine in
#     installer/package/program_machine.cpp reads the same from a program's header);
#   the GNU name of its compilers (their prefix: aarch64-linux-gnu-g++);
#   musl's name for it (/usr/lib/NAME holds musl's library and musl-gcc.specs,
#     /usr/include/NAME its headers);
#   QEMU's name, whose user emulator qemu-NAME-static runs a foreign stub in the tests;
#   Debian's name (dpkg --add-architecture NAME, PACKAGE:NAME);
#   Debian's multiarch folder for it (/usr/lib/NAME, /usr/include/NAME).
# A new machine is a row here, in program_machine's table and in tools/ensure-deps.
set(installer_architectures)
macro(installer_architecture name compiler musl qemu debian multiarch)
  list(APPEND installer_architectures ${name})
  set(installer_arch_${name}_compiler ${compiler})
  set(installer_arch_${name}_musl ${musl})
  set(installer_arch_${name}_qemu ${qemu})
  set(installer_arch_${name}_debian ${debian})
  set(installer_arch_${name}_multiarch ${multiarch})
endmacro()
installer_architecture(x86_64  x86_64-linux-gnu    x86_64-linux-musl    x86_64  amd64 x86_64-linux-gnu)
installer_architecture(aarch64 aarch64-linux-gnu   aarch64-linux-musl   aarch64 arm64 aarch64-linux-gnu)
installer_architecture(armhf   arm-linux-gnueabihf arm-linux-musleabihf arm     armhf arm-linux-gnueabihf)
installer_architecture(i386    i686-linux-gnu      i386-linux-musl      i386    i386  i386-linux-gnu)
# The alignment each machine's code needs (bytes), where it is less than what musl's
# library gives its functions (16): the stub links a copy of the library with each
# function's section aligned to that alone (installer/stub/CMakeLists.txt). ARM code
# keeps 4 (instructions and literal pools); armhf's library is built so already.
set(installer_arch_x86_64_code_alignment 1)
set(installer_arch_i386_code_alignment 1)
set(installer_arch_aarch64_code_alignment 4)
