# Compiling and linking ltotape.sys with mingw-w64's GCC and GNU ld.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
find_program(LTO_DLLTOOL NAMES ${LTO_MINGW_PREFIX}-dlltool REQUIRED)
set(import_command ${LTO_DLLTOOL} --input-def)
set(import_output --output-lib)
set(import_prefix lib)
set(import_suffix .a)

target_compile_options(ltotape PRIVATE
  -O2 -ffreestanding -fno-exceptions -fno-rtti -nostdinc++ -fno-threadsafe-statics
  # No stack-protector cookies, no __chkstk probes: the runtime that
  # provides them is not linked.
  -fno-stack-protector -fno-stack-check -mno-stack-arg-probe
  # Direct RIP-relative references instead of .refptr indirections, and no
  # compiler identification string in read-only data.
  -mcmodel=small -fno-ident
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic -Werror)
target_link_options(ltotape PRIVATE
  -nostdlib -nostartfiles -s
  LINKER:--subsystem,native
  LINKER:--entry,DriverEntry
  LINKER:--image-base,0x140000000
  LINKER:--dynamicbase
  LINKER:--nxcompat
  LINKER:--high-entropy-va
  LINKER:--section-alignment,0x1000
  LINKER:--file-alignment,0x200
  LINKER:--major-subsystem-version,6
  LINKER:--minor-subsystem-version,1
  LINKER:--major-os-version,6
  LINKER:--minor-os-version,1
  LINKER:--disable-auto-import
  LINKER:--disable-runtime-pseudo-reloc
  LINKER:--no-insert-timestamp
  LINKER:-Map=${map})
