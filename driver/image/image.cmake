# Builds ltotape.sys with the mingw-w64 toolchain as a project of its own,
# and checks it. Sets LTO_IMAGE_FILE and LTO_IMAGE_SYMBOLS.
include(ExternalProject)

# Debian's Python carries pefile; a Python first on PATH may not.
find_program(LTO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(LTO_PYTHON NAMES python3 REQUIRED)
execute_process(COMMAND ${LTO_PYTHON} -c "import pefile"
  RESULT_VARIABLE pefile_missing OUTPUT_QUIET ERROR_QUIET)
if(pefile_missing)
  message(FATAL_ERROR "LTO_IMAGE needs pefile for ${LTO_PYTHON} (Debian: python3-pefile)")
endif()
find_program(LTO_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT LTO_MINGW_CXX)
  message(FATAL_ERROR "LTO_IMAGE needs mingw-w64 (Debian: g++-mingw-w64-x86-64)")
endif()

set(LTO_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(LTO_IMAGE_FILE ${LTO_IMAGE_DIR}/ltotape.sys)
set(LTO_IMAGE_SYMBOLS ${LTO_IMAGE_DIR}/ltotape.sym)
ExternalProject_Add(ltotape_image
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/driver/image
  BINARY_DIR ${LTO_IMAGE_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/driver/image/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DLTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DLTO_PYTHON=${LTO_PYTHON}
  BUILD_ALWAYS ON  # the sub-build knows which driver sources changed
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${LTO_IMAGE_FILE} ${LTO_IMAGE_SYMBOLS}
  USES_TERMINAL_BUILD ON)

add_test(NAME image_is_a_driver_image
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py
          ${LTO_IMAGE_FILE} ${LTO_IMAGE_SYMBOLS})
add_test(NAME image_check_refuses_altered_images
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py --self-test ${LTO_IMAGE_FILE})
