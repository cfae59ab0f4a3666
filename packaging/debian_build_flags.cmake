# The compiler and linker flags Debian builds its own packages with, as dpkg-buildflags gives them:
# stack protector, _FORTIFY_SOURCE's checked string and memory functions, format checks, relocations
# made read-only and bound at start (hardening=+all adds the "now" to "relro"), file paths relative
# to the source tree. The plain builds, which the Debian package is made from, take them.
#
# Sanitizer and fuzz builds keep their own flags: the sanitizers intercept the very functions that
# _FORTIFY_SOURCE replaces, and nobody installs such a build. Optimisation and debug information stay
# with CMAKE_BUILD_TYPE; only a build without a type takes dpkg's -O2 and -g, as Debian's own do.
# DEB_BUILD_MAINT_OPTIONS and DEB_CXXFLAGS_APPEND & co. in the environment are honoured at configure
# time, as dpkg-buildflags documents them.
option(BRELLAN_DEBIAN_BUILDFLAGS "Build with the flags of dpkg-buildflags (plain builds only)" ON)
if(NOT BRELLAN_DEBIAN_BUILDFLAGS OR NOT BRELLAN_SANITIZE STREQUAL "" OR BRELLAN_FUZZ)
    return()
endif()

find_program(BRELLAN_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT BRELLAN_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags (package dpkg-dev) not found: building without Debian's hardening flags")
    return()
endif()

set(maint_options "hardening=+all")
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
endif()

foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder: -ffile-prefix-map maps the working directory to ".".
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
                            ${BRELLAN_DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags_${kind} UNIX_COMMAND "${flags}")
endforeach()

if(NOT CMAKE_BUILD_TYPE STREQUAL "")
    list(FILTER flags_CXXFLAGS EXCLUDE REGEX "^-(O.*|g)$")
endif()
# glibc warns about _FORTIFY_SOURCE in every file compiled without optimisation.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
endif()

add_compile_options(${flags_CPPFLAGS} ${flags_CXXFLAGS})
add_link_options(${flags_LDFLAGS})
list(JOIN flags_CPPFLAGS " " cpp_text)
list(JOIN flags_CXXFLAGS " " cxx_text)
list(JOIN flags_LDFLAGS " " ld_text)
message(STATUS "dpkg-buildflags: ${cpp_text} ${cxx_text}; linker: ${ld_text}")
