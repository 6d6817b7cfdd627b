# Tool-chain file of the 32-bit (i386) build on an amd64 Debian host: g++-multilib and the :i386 packages.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
foreach(kind C CXX)
  set(CMAKE_${kind}_FLAGS_INIT "-m32")
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-m32")
endforeach()
# pkg-config answers for the i386 libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
