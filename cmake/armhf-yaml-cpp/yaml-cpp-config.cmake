# yaml-cpp for the armhf cross build: Debian's armhf runtime with the build machine's
# headers (see armhf-toolchain.cmake). Same target and variables as yaml-cpp's own.
set(_yaml_cpp_library /usr/lib/arm-linux-gnueabihf/libyaml-cpp.so.0.7)
if(NOT EXISTS ${_yaml_cpp_library} OR NOT EXISTS /usr/include/yaml-cpp/yaml.h)
  set(yaml-cpp_FOUND FALSE)
  set(yaml-cpp_NOT_FOUND_MESSAGE "needs libyaml-cpp0.7:armhf and libyaml-cpp-dev")
  return()
endif()
if(NOT TARGET yaml-cpp)
  add_library(yaml-cpp SHARED IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES
    IMPORTED_LOCATION ${_yaml_cpp_library}
    IMPORTED_SONAME libyaml-cpp.so.0.7
    INTERFACE_INCLUDE_DIRECTORIES /usr/include)
endif()
set(YAML_CPP_INCLUDE_DIR /usr/include)
set(YAML_CPP_LIBRARIES yaml-cpp)
set(yaml-cpp_FOUND TRUE)
