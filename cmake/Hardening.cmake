# Hardening of everything the project builds, the shipped cellrack.so above all:
# stack canaries, fortified libc calls, and a read-only GOT bound at load time, so a
# stray write cannot redirect a call of the host process that loads the plug-in.
add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro,-z,now)

# _FORTIFY_SOURCE only works with optimisation (glibc warns without it, an error under
# -Werror), and it bypasses the sanitizers' interceptors, which check more finely.
if(NOT CELLRACK_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
