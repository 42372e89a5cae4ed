# Builds ltotape.sys twice, each as a project of its own, and checks both:
# with mingw-w64 (LTO_IMAGE_FILE, in image/) and with clang in MSVC mode
# and lld-link (LTO_IMAGE_MSVC_FILE, in image-msvc/). Then makes the driver
# package of the MSVC image (package.cmake).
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
foreach(tool clang-cl-14 lld-link-14 llvm-dlltool-14)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "LTO_IMAGE needs ${tool} (Debian: clang-tools-14, lld-14, llvm-14)")
  endif()
endforeach()

# One image: TARGET built in build/DIR with TOOLCHAIN through LAUNCHER
# (ccache or empty); its tests are named TEST_PREFIX_...; FILE_VARIABLE is
# set to the image, its symbols beside it.
function(lto_add_image target dir toolchain launcher test_prefix file_variable)
  set(image_dir ${CMAKE_BINARY_DIR}/${dir})
  set(image ${image_dir}/ltotape.sys)
  set(symbols ${image_dir}/ltotape.sym)
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/driver/image
    BINARY_DIR ${image_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/driver/image/${toolchain}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER_LAUNCHER=${launcher}
      -DLTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DLTO_PYTHON=${LTO_PYTHON}
    BUILD_ALWAYS ON  # the sub-build knows which driver sources changed
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${image} ${symbols}
    USES_TERMINAL_BUILD ON)
  add_test(NAME ${test_prefix}_is_a_driver_image
    COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py ${image} ${symbols})
  add_test(NAME ${test_prefix}_check_refuses_altered_images
    COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py --self-test ${image})
  set(${file_variable} ${image} PARENT_SCOPE)
endfunction()

lto_add_image(ltotape_image image mingw-w64.cmake "${CMAKE_CXX_COMPILER_LAUNCHER}"
  image LTO_IMAGE_FILE)
lto_add_image(ltotape_image_msvc image-msvc clang-msvc.cmake ""  # see clang-msvc.cmake
  image_msvc LTO_IMAGE_MSVC_FILE)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
