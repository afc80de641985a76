# The compile and link options of every target in the project.
#
# Decisions taken in floating point must be reproducible everywhere: no
# fused multiply-add, no reassociation. The default build stays portable
# (no -march=native); faster instruction sets are chosen at run time.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                    -ffp-contract=off -fno-fast-math)
if(TOVRA_WERROR)
  add_compile_options(-Werror)
endif()
if(TOVRA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# TOVRA_SANITIZE names the sanitizers; ON (its old boolean form) stands for
# address. TOVRA_SANITIZERS holds the checked name, empty for none.
string(TOLOWER "${TOVRA_SANITIZE}" TOVRA_SANITIZERS)
if(TOVRA_SANITIZERS MATCHES "^(|off|no|false|0)$")
  set(TOVRA_SANITIZERS "")
elseif(TOVRA_SANITIZERS MATCHES "^(on|yes|true|1)$")
  set(TOVRA_SANITIZERS address)
elseif(NOT TOVRA_SANITIZERS MATCHES "^(address|thread)$")
  message(FATAL_ERROR "TOVRA_SANITIZE=${TOVRA_SANITIZE} is not known: use address "
                      "(AddressSanitizer and UndefinedBehaviorSanitizer), thread (ThreadSanitizer) "
                      "or leave it empty for none")
endif()
if(TOVRA_SANITIZERS STREQUAL "thread")
  # -Wno-tsan: ThreadSanitizer does not model fences (the signal handler's); it says so.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(TOVRA_SANITIZERS STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
