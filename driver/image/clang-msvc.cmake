# Cross-compiles for 64-bit Windows with clang in MSVC mode and lld-link:
# the dialect and ABI of the driver kit's compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
# No Windows SDK or C runtime here: the compiler is checked without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# ccache loses clang-cl's objects when the sources follow "--", as CMake
# writes them; the image is small enough to compile afresh. Nor does a
# launcher in the environment apply.
unset(ENV{CMAKE_CXX_COMPILER_LAUNCHER})
