# What `cmake --install` lays out, and the Debian package made of it
# (`cpack -G DEB`). Included last, when every target exists.
#
#   bin/                   the programs for people
#   lib/valto/             the modules and platform libraries (each program's
#                          RPATH finds them relative to its own folder)
#   libexec/valto/         helpers that the system starts itself
#   share/valto/root/      the template of a machine root: the registry, the
#                          install folder, the driver's files; the first
#                          installed program to run on a root without a
#                          registry lays it into that root (program files are
#                          linked, not copied)
#   share/man/man1/        a page for each program in bin/
#   share/systemd/user/    a user unit running `vlwatch monitor`
#   etc/xdg/autostart/     (/etc/xdg/autostart under /usr) the same at log-in
#
# Test programs, test doubles and the build's generators are not installed.

set(VALTO_PEOPLE_PROGRAMS vlprinters vlprintjob vlwatch vlreg vltag vlprinter vlsheetdata)
set(VALTO_HELPER_PROGRAMS lkapiset vllistn3 vlsheet1)
set(VALTO_MODULES VLSTAT01 lkapi vlwatch3 VLOUTUSR VLOUTKRN VLJOBCMD VLTAGDAT vlmodres vlwcheng vlwchjpn)

# One line each for the man pages' NAME section.
set(VALTO_SUMMARY_vlprinters "set up the machine's printers and find them on the network")
set(VALTO_SUMMARY_vlprintjob "print one job the way the printer driver does")
set(VALTO_SUMMARY_vlwatch "watch a printer: status polls, the status window, the monitor")
set(VALTO_SUMMARY_vlreg "read and write the machine's registry")
set(VALTO_SUMMARY_vltag "read and edit a printer's tag files")
set(VALTO_SUMMARY_vlprinter "simulate a TN-500 printer on loopback")
set(VALTO_SUMMARY_vlsheetdata "write a status sheet data file as the driver does")

function(valto_install_rpath target rpath)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  endif()
endfunction()

set(people)
foreach(t ${VALTO_PEOPLE_PROGRAMS})
  if(TARGET ${t})
    list(APPEND people ${t})
    valto_install_rpath(${t} "\$ORIGIN/../${VALTO_INSTALL_LIB}")
  endif()
endforeach()
install(TARGETS ${people} RUNTIME DESTINATION ${VALTO_INSTALL_BIN})

set(helpers)
foreach(t ${VALTO_HELPER_PROGRAMS})
  if(TARGET ${t})
    list(APPEND helpers ${t})
    valto_install_rpath(${t} "\$ORIGIN/../../${VALTO_INSTALL_LIB}")
  endif()
endforeach()
install(TARGETS ${helpers} RUNTIME DESTINATION ${VALTO_INSTALL_LIBEXEC})
# The status sheet's template lies beside its program.
if(TARGET vlsheet_template)
  install(FILES ${VALTO_BIN_DIR}/VLSHEET1.EMF DESTINATION ${VALTO_INSTALL_LIBEXEC})
endif()

get_property(platform_libs GLOBAL PROPERTY VALTO_PLATFORM_LIBS)
set(libraries)
foreach(t ${VALTO_MODULES} ${platform_libs})
  if(TARGET ${t})
    list(APPEND libraries ${t})
    valto_install_rpath(${t} "\$ORIGIN")
  endif()
endforeach()
install(TARGETS ${libraries} LIBRARY DESTINATION ${VALTO_INSTALL_LIB})

# The template root. Its files are the installation's own; its links point
# into lib/ and libexec/, relative to where they lie, so the template holds
# under any prefix.
set(install_folder "${VALTO_INSTALL_TEMPLATE}/drives/c/Program Files/VALTO/TN500")
set(library_folder "${VALTO_INSTALL_TEMPLATE}/drives/c/Program Files/VALTO/LKAPI")
set(driver_folder "${VALTO_INSTALL_TEMPLATE}/drives/c/Windows/System32/spool/DRIVERS/W32X86/3")
install(FILES ${VALTO_INSTALLATION_REGISTRY} DESTINATION ${VALTO_INSTALL_TEMPLATE})
install(FILES ${PROJECT_SOURCE_DIR}/outside/setup/machine.reg DESTINATION ${VALTO_INSTALL_DATA})
file(GLOB pages ${PROJECT_SOURCE_DIR}/outside/install/html/*.htm)
file(GLOB sounds ${PROJECT_SOURCE_DIR}/outside/install/sounds/*.wav)
install(FILES ${PROJECT_SOURCE_DIR}/outside/install/TN500.INI ${pages} ${sounds} DESTINATION "${install_folder}")
install(FILES ${PROJECT_SOURCE_DIR}/outside/driver/VLSPDAT1.DAT ${PROJECT_SOURCE_DIR}/outside/driver/VLSTAMP.DAT
  ${PROJECT_SOURCE_DIR}/outside/driver/VLMANUAL.DAT ${PROJECT_SOURCE_DIR}/outside/driver/VLPAPER.DAT
  DESTINATION "${driver_folder}")

function(valto_install_link folder installed_file)
  get_filename_component(name ${installed_file} NAME)
  file(RELATIVE_PATH target "/P/${folder}" "/P/${installed_file}")
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
file(CREATE_LINK \"${target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/${name}\" SYMBOLIC)")
endfunction()
foreach(file VLWCHENG.DLL VLWCHJPN.DLL VLWATCH3.DLL)
  valto_install_link("${install_folder}" "${VALTO_INSTALL_LIB}/${file}")
endforeach()
valto_install_link("${install_folder}" "${VALTO_INSTALL_LIBEXEC}/VLLISTN3.EXE")
valto_install_link("${library_folder}" "${VALTO_INSTALL_LIBEXEC}/lkapiset.exe")
foreach(file VLMODRES.DLL VLOUTUSR.DLL VLJOBCMD.DLL VLTAGDAT.DLL VLSTAT01.DLL)
  valto_install_link("${driver_folder}" "${VALTO_INSTALL_LIB}/${file}")
endforeach()
valto_install_link("${driver_folder}" "${VALTO_INSTALL_LIBEXEC}/VLSHEET1.EXE")

# Man pages, made from each program's --help when it is built.
set(man_pages)
foreach(t ${people})
  set(page ${CMAKE_BINARY_DIR}/man/${t}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${t}> "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -DNAME=${t} "-DSUMMARY=${VALTO_SUMMARY_${t}}" -DOUT=${page} -DWORK=${CMAKE_BINARY_DIR}/man/work-${t}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${t} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the man page of ${t}"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)

# The monitor at log-in: a user unit and an autostart entry, naming the
# installed vlwatch by its full path (known only when installing).
set(unit_source ${PROJECT_SOURCE_DIR}/packaging/valto-monitor.service.in)
set(desktop_source ${PROJECT_SOURCE_DIR}/packaging/valto-monitor.desktop.in)
install(CODE "set(VALTO_BIN \"\${CMAKE_INSTALL_PREFIX}/${VALTO_INSTALL_BIN}\")
configure_file(\"${unit_source}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/systemd/user/valto-monitor.service\" @ONLY)
if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
  set(autostart \"\$ENV{DESTDIR}/etc/xdg/autostart\")
else()
  set(autostart \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
endif()
configure_file(\"${desktop_source}\" \"\${autostart}/valto-monitor.desktop\" @ONLY)")

# The installation tried as a person meets it (packaging/install_test.sh):
# native only, it runs the installed programs.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/install_test.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR})
  set_tests_properties(install PROPERTIES TIMEOUT 600 LABELS install)
endif()

# cpack -G DEB: one package of the installation under /usr.
set(CPACK_PACKAGE_NAME valto-tn500)
set(CPACK_PACKAGE_VENDOR "Valto")
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Valto TN-500 developers <tn500@valto.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Status monitor, printer set-up and driver satellite modules of the TN-500")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps looks for the package's own libraries in the staging tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "\${CPACK_TEMPORARY_DIRECTORY}/usr/${VALTO_INSTALL_LIB}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
