# What `cmake --install` puts in place: the tool in bin/, the kernel library
# with its version in lib/, the plug-in in lib/bmpfilter/, the public headers
# in include/bmpfilter/, a CMake package, a pkg-config file, the manual page
# and the bash and zsh completions.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BMPF_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/bmpfilter")
set(BMPF_HEADER_DIR "${CMAKE_INSTALL_INCLUDEDIR}/bmpfilter")
set(BMPF_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/bmpfilter")

# The installed files find each other by their relative places, so that the
# prefix can be chosen at install time.
file(RELATIVE_PATH tool_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH plugin_to_lib "/${BMPF_PLUGIN_DIR}" "/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
foreach(relative tool_to_lib plugin_to_lib pc_to_prefix)
  string(REGEX REPLACE "/$" "" ${relative} "${${relative}}")
endforeach()
set_target_properties(bmpf PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_lib}")
set_target_properties(bmpfilter PROPERTIES INSTALL_RPATH "$ORIGIN/${plugin_to_lib}")
# The host looks for the plug-in in this folder beside the kernel library
# first, then beside the library itself (as in the build tree).
file(RELATIVE_PATH lib_to_plugin "/${CMAKE_INSTALL_LIBDIR}" "/${BMPF_PLUGIN_DIR}")
target_compile_definitions(imgkernel_objects PRIVATE BMPF_PLUGIN_SUBDIR="${lib_to_plugin}")

# <bmpfilter/bmpfilter.hpp> is found from the include folder itself, the
# host's own headers from include/bmpfilter.
target_include_directories(imgkernel INTERFACE $<INSTALL_INTERFACE:${BMPF_HEADER_DIR}>
                                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The installed headers are C++20 (a defaulted operator==, designated
# initialisers), and a program that links the package is compiled as such.
target_compile_features(imgkernel INTERFACE cxx_std_20)

install(TARGETS bmpf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS imgkernel EXPORT bmpfilterTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS bmpfilter LIBRARY DESTINATION ${BMPF_PLUGIN_DIR})
# The C boundary, the host API (with the stored-header reader and the PNG
# reader and writer) and every header that they include, each under the path
# it is included by. Whole icons and contact sheets are the integrator's
# API's (Codec::icon, Codec::sheet).
foreach(header
        src/kernel/kernel.h
        imgkernel/host/host.hpp
        imgkernel/results/results.hpp
        imgkernel/limits/limits.hpp
        imgkernel/files/hot_spot.hpp
        imgkernel/files/durability.hpp
        imgkernel/ops/bitmap.hpp
        imgkernel/ops/pixel_store.hpp
        imgkernel/host/stored_header.hpp
        imgkernel/png/png_io.hpp
        imgkernel/resample/resample.hpp
        imgkernel/host/target_rules.hpp
        imgkernel/host/page_choice.hpp)
  string(REGEX REPLACE "^src/" "" included "${header}")
  get_filename_component(folder "${included}" DIRECTORY)
  install(FILES ${header} DESTINATION ${BMPF_HEADER_DIR}/${folder})
endforeach()

# The integrator's API, included as <bmpfilter/...>.
install(FILES imgkernel/api/bmpfilter/bmpfilter.hpp imgkernel/api/bmpfilter/bmpfilter.h
              imgkernel/api/bmpfilter/codes.h
        DESTINATION ${BMPF_HEADER_DIR})

install(EXPORT bmpfilterTargets NAMESPACE bmpfilter:: DESTINATION ${BMPF_PACKAGE_DIR})
configure_package_config_file(cmake/bmpfilterConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/bmpfilterConfig.cmake
                              INSTALL_DESTINATION ${BMPF_PACKAGE_DIR}
                              PATH_VARS BMPF_PLUGIN_DIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bmpfilterConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bmpfilterConfig.cmake
              ${CMAKE_BINARY_DIR}/bmpfilterConfigVersion.cmake
        DESTINATION ${BMPF_PACKAGE_DIR})

configure_file(cmake/bmpfilter.pc.in ${CMAKE_BINARY_DIR}/bmpfilter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bmpfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page and the bash and zsh completions are printed by the tool
# from the same tables as its --help.
function(bmpf_write_from_tool output flag comment)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:bmpf> -DFLAG=${flag}
                             -DOUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/write_from_tool.cmake
                     DEPENDS bmpf ${CMAKE_SOURCE_DIR}/cmake/write_from_tool.cmake
                     COMMENT "${comment}")
endfunction()
set(BMPF_MANPAGE ${CMAKE_BINARY_DIR}/share/man/man1/bmpf.1)
set(BMPF_BASH_COMPLETION ${CMAKE_BINARY_DIR}/share/bash-completion/completions/bmpf)
set(BMPF_ZSH_COMPLETION ${CMAKE_BINARY_DIR}/share/zsh/site-functions/_bmpf)
bmpf_write_from_tool(${BMPF_MANPAGE} --manpage "Writing the manual page bmpf.1")
bmpf_write_from_tool(${BMPF_BASH_COMPLETION} --bash-completion "Writing the bash completion of bmpf")
bmpf_write_from_tool(${BMPF_ZSH_COMPLETION} --zsh-completion "Writing the zsh completion of bmpf")
add_custom_target(bmpf_from_tool ALL DEPENDS ${BMPF_MANPAGE} ${BMPF_BASH_COMPLETION}
                                             ${BMPF_ZSH_COMPLETION})
install(FILES ${BMPF_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for the completion of a command it meets.
install(FILES ${BMPF_BASH_COMPLETION}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Where zsh's completion system looks for _bmpf under /usr and /usr/local.
install(FILES ${BMPF_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
