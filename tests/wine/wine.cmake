# The kernel images loaded by Wine's kernel as driver services, on the
# stand-in class driver tape.sys built here with mingw-w64; each image's
# conversation compared with the linked-in driver's (kernel_service_test).
# Included when LTO_IMAGE is on (image.cmake found the cross tools); only in
# the plain build: neither Wine nor the images are instrumented, and the
# linked-in driver's side runs under the sanitizers in every other test.
if(LTO_SANITIZE)
  return()
endif()

set(LTO_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(stand_in_dir ${CMAKE_BINARY_DIR}/wine-stand-in)
set(LTO_STAND_IN ${stand_in_dir}/tape.sys)
set(wine_sources ${CMAKE_SOURCE_DIR}/tests/wine)
find_program(LTO_MINGW_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)

add_custom_command(OUTPUT ${stand_in_dir}/libntoskrnl.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stand_in_dir}
  COMMAND ${LTO_MINGW_DLLTOOL} --input-def ${wine_sources}/ntoskrnl.def
          --output-lib ${stand_in_dir}/libntoskrnl.a
  DEPENDS ${wine_sources}/ntoskrnl.def
  COMMENT "Import library of the kernel services the stand-in tape.sys uses"
  VERBATIM)
# Exports exactly what the images import from TAPE.SYS: the images' own
# module definition is its list of exports.
add_custom_command(OUTPUT ${stand_in_dir}/tape_stand_in.o
  COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${LTO_MINGW_CXX} -std=c++20 -O2 -ffreestanding
          -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
          -mno-stack-arg-probe -fno-tree-loop-distribute-patterns ${LTO_WARNINGS}
          -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}
          -MD -MF ${stand_in_dir}/tape_stand_in.d
          -c ${wine_sources}/tape_stand_in.cpp -o ${stand_in_dir}/tape_stand_in.o
  DEPENDS ${wine_sources}/tape_stand_in.cpp ${stand_in_dir}/libntoskrnl.a
  DEPFILE ${stand_in_dir}/tape_stand_in.d
  COMMENT "Compiling the stand-in class driver for Wine"
  VERBATIM)
add_custom_command(OUTPUT ${LTO_STAND_IN}
  COMMAND ${LTO_MINGW_CXX} -shared -nostdlib -nostartfiles -s
          -Wl,--subsystem,native -Wl,--entry,StandInEntry -Wl,--dynamicbase -Wl,--nxcompat
          -Wl,--no-insert-timestamp -o ${LTO_STAND_IN} ${stand_in_dir}/tape_stand_in.o
          ${CMAKE_SOURCE_DIR}/driver/image/tape.def ${stand_in_dir}/libntoskrnl.a
  DEPENDS ${stand_in_dir}/tape_stand_in.o ${stand_in_dir}/libntoskrnl.a
          ${CMAKE_SOURCE_DIR}/driver/image/tape.def
  COMMENT "Linking the stand-in tape.sys"
  VERBATIM)
add_custom_target(lto_wine_stand_in ALL DEPENDS ${LTO_STAND_IN})
foreach(image ${LTO_IMAGE_FILE} ${LTO_IMAGE_MSVC_FILE})
  get_filename_component(dir ${image} DIRECTORY)
  get_filename_component(dir ${dir} NAME)
  string(REPLACE "-" "_" dir ${dir})
  add_test(NAME wine_stand_in_serves_the_${dir}
    COMMAND ${LTO_PYTHON} ${wine_sources}/check_stand_in.py ${LTO_STAND_IN} ${image})
endforeach()

add_executable(lto_wine_tests ${wine_sources}/kernel_service_test.cpp)
target_link_libraries(lto_wine_tests PRIVATE lto_host lto_sim GTest::gtest GTest::gtest_main)
target_compile_definitions(lto_wine_tests PRIVATE
  LTO_WINE_DIR="${LTO_WINE_DIR}" LTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(lto_wine_tests lto_wine_stand_in ltotape_image ltotape_image_msvc
  ltotape_package)

# Wine's server and the prefix's services run for these tests alone, and
# one image is loaded at a time: the stand-in's storage is one for all.
add_test(NAME wine_start
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine.sh start ${LTO_WINE_DIR} ${LTO_STAND_IN})
add_test(NAME wine_stop COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine.sh stop ${LTO_WINE_DIR})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 900)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
# Each image as Wine's kernel reports its own system version (extended
# registration), and as 4.0 (the legacy record, VerifyInquiry registered);
# the mingw-w64 image also as 5.0, the first with the extended record.
# Columns: service, image, its symbols, Wine's version name, the version.
set(signed_image ${CMAKE_BINARY_DIR}/package/ltotape.sys)
set(mingw_symbols ${CMAKE_BINARY_DIR}/image/ltotape.sym)
set(msvc_symbols ${CMAKE_BINARY_DIR}/image-msvc/ltotape.sym)  # signing moves no code
set(wine_runs
  "ltotape_mingw|${LTO_IMAGE_FILE}|${mingw_symbols}||"
  "ltotape_msvc|${LTO_IMAGE_MSVC_FILE}|${msvc_symbols}||"
  "ltotape_signed|${signed_image}|${msvc_symbols}||"
  "ltotape_mingw_nt40|${LTO_IMAGE_FILE}|${mingw_symbols}|nt40|4.0"
  "ltotape_msvc_nt40|${LTO_IMAGE_MSVC_FILE}|${msvc_symbols}|nt40|4.0"
  "ltotape_signed_nt40|${signed_image}|${msvc_symbols}|nt40|4.0"
  "ltotape_mingw_win2k|${LTO_IMAGE_FILE}|${mingw_symbols}|win2k|5.0")
foreach(run ${wine_runs})
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 service)
  list(GET run 1 image)
  list(GET run 2 symbols)
  list(GET run 3 version)
  list(GET run 4 system)
  add_test(NAME wine.${service}_runs_as_linked_in
    COMMAND lto_wine_tests --gtest_filter=*.RunsEveryRequestAsTheLinkedInDriver)
  set_tests_properties(wine.${service}_runs_as_linked_in PROPERTIES
    ENVIRONMENT "LTO_WINE_IMAGE=${image};LTO_WINE_SYMBOLS=${symbols};LTO_WINE_SERVICE=${service};LTO_WINE_VERSION=${version};LTO_WINE_SYSTEM=${system}"
    FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)
endforeach()
# And the comparison sees the mingw-w64 image with one byte changed.
add_test(NAME wine.altered_image_differs
  COMMAND lto_wine_tests --gtest_filter=*.SeesOneByteChangedInTheImage)
set_tests_properties(wine.altered_image_differs PROPERTIES
  ENVIRONMENT "LTO_WINE_IMAGE=${LTO_IMAGE_FILE};LTO_WINE_SYMBOLS=${mingw_symbols};LTO_WINE_SERVICE=ltotape_altered"
  FIXTURES_REQUIRED wine RESOURCE_LOCK wine TIMEOUT 600)
