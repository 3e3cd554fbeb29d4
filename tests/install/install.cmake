# zub installed into a prefix, and as a Debian package into a scratch root, run without the build.
foreach(mode prefix package)
  add_test(NAME install_${mode} COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install.sh ${mode} ${CMAKE_BINARY_DIR}
                                        ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_${mode} PROPERTIES TIMEOUT 300 LABELS install)
endforeach()
