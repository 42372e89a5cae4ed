# Compiling and linking ltotape.sys with clang-cl and lld-link, as the
# driver kit's compiler and linker would.
# None of CMake's flags for Windows applications (/DWIN32 /EHsc,
# /subsystem:console, a C runtime library): only those below.
set(CMAKE_CXX_FLAGS "")
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_EXE_LINKER_FLAGS "")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE "")
set(CMAKE_CXX_CREATE_CONSOLE_EXE "")
set_target_properties(ltotape PROPERTIES MSVC_RUNTIME_LIBRARY "$<0:>")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
find_program(LTO_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
set(import_command ${LTO_LLVM_DLLTOOL} -m i386:x86-64 -d)
set(import_output -l)
set(import_prefix "")
set(import_suffix .lib)

target_compile_options(ltotape PRIVATE
  /O2 /Zl /Zc:threadSafeInit- -Xclang -ffreestanding
  # No exceptions, no RTTI; no security cookies (/GS-) and no __chkstk
  # probes (/Gs with a threshold no frame reaches): the kernel lacks the
  # runtime that provides them.
  /EHs-c- /GR- /GS- /Gs1000000
  /W4 -Wshadow -Wconversion -Wsign-conversion -Wpedantic /WX)
string(JOIN " " link_flags
  /machine:x64 /driver /subsystem:native,6.01 /entry:DriverEntry /nodefaultlib
  /base:0x140000000 /dynamicbase /nxcompat /highentropyva /tsaware:no
  /align:0x1000 /filealign:0x200 /osversion:6.1
  # Every function of the driver stays, unfolded, as in the mingw-w64 image:
  # the tests call single routines by name, not only those the
  # registration reaches.
  /opt:noref /opt:noicf
  # The same bytes from the same sources: no time stamp.
  /Brepro /map:${map})
set_target_properties(ltotape PROPERTIES LINK_FLAGS "${link_flags}")
