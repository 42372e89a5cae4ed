# The driver package in build/package: the INF and the image built with
# clang-cl, test-signed with a certificate made here (scripts/package.sh).
# The catalog is made on Windows.
find_program(LTO_OSSLSIGNCODE osslsigncode)
find_program(LTO_OPENSSL openssl)
if(NOT LTO_OSSLSIGNCODE OR NOT LTO_OPENSSL)
  message(FATAL_ERROR "LTO_IMAGE needs osslsigncode and openssl (Debian: osslsigncode, openssl)")
endif()

set(LTO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(LTO_INF ${CMAKE_SOURCE_DIR}/driver/image/ltotape.inf)
set(LTO_IMAGE_MSVC_SYMBOLS ${CMAKE_BINARY_DIR}/image-msvc/ltotape.sym)
add_custom_command(OUTPUT ${LTO_PACKAGE_DIR}/ltotape.sys ${LTO_PACKAGE_DIR}/ltotape.inf
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package.sh ${LTO_IMAGE_MSVC_FILE} ${LTO_INF}
          ${LTO_PACKAGE_DIR}
  DEPENDS ${LTO_IMAGE_MSVC_FILE} ${LTO_INF} ${CMAKE_SOURCE_DIR}/scripts/package.sh
          ${CMAKE_SOURCE_DIR}/driver/image/test-signing.cnf
  COMMENT "Test-signing the driver package"
  VERBATIM)
add_custom_target(ltotape_package ALL
  DEPENDS ${LTO_PACKAGE_DIR}/ltotape.sys ${LTO_PACKAGE_DIR}/ltotape.inf)
add_dependencies(ltotape_package ltotape_image_msvc)

# The INF against both images (each holds the drive table it installs for),
# and its DriverVer against the project's version.
foreach(dir image image-msvc)
  string(REPLACE "-" "_" name ${dir})
  add_test(NAME inf_installs_the_${name}
    COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-inf.py ${LTO_INF}
            ${CMAKE_BINARY_DIR}/${dir}/ltotape.sys ${CMAKE_BINARY_DIR}/${dir}/ltotape.sym
            ${PROJECT_VERSION})
endforeach()
add_test(NAME inf_check_refuses_altered_infs
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-inf.py --self-test ${LTO_INF}
          ${LTO_IMAGE_MSVC_FILE} ${LTO_IMAGE_MSVC_SYMBOLS})
add_test(NAME package_inf_installs_the_signed_image
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-inf.py ${LTO_PACKAGE_DIR}/ltotape.inf
          ${LTO_PACKAGE_DIR}/ltotape.sys ${LTO_IMAGE_MSVC_SYMBOLS} ${PROJECT_VERSION})

# The signature, and the signed image as a driver image.
add_test(NAME package_signature_verifies
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/verify-package.sh ${LTO_PACKAGE_DIR})
add_test(NAME package_signed_image_is_a_driver_image
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py --signed
          ${LTO_PACKAGE_DIR}/ltotape.sys ${LTO_IMAGE_MSVC_SYMBOLS})
add_test(NAME package_signed_image_check_refuses_altered_images
  COMMAND ${LTO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-image.py --self-test --signed
          ${LTO_PACKAGE_DIR}/ltotape.sys)
# The host's loader takes the signed image, and the driver in it answers.
add_test(NAME package_signed_image_runs
  COMMAND $<TARGET_FILE:ltoctl> --driver ${LTO_PACKAGE_DIR}/ltotape.sys --device sim: info)
