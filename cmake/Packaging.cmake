# What `make install` puts on a machine and what `make package` wraps into a
# Debian package: the binary, the manual page (compressed, as Debian ships
# them), the completion scripts for bash, zsh and fish, each where its shell
# looks for them without any configuration, and the companions that turn a
# check report into JUnit XML, Markdown and OpenMetrics, in share/tallyrig/.
include(GNUInstallDirs)

install(TARGETS tallyrig RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -n leaves the name and time stamp out, so the same page always gives
# the same bytes and the package builds reproducibly.
find_program(TALLYRIG_GZIP gzip REQUIRED)
set(TALLYRIG_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/tallyrig.1)
set(TALLYRIG_MAN_PAGE ${PROJECT_BINARY_DIR}/tallyrig.1.gz)
add_custom_command(
    OUTPUT ${TALLYRIG_MAN_PAGE}
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${TALLYRIG_GZIP} ${TALLYRIG_MAN_SOURCE}
            ${TALLYRIG_MAN_PAGE}
    DEPENDS ${TALLYRIG_MAN_SOURCE}
    COMMENT "Compressing the manual page"
    VERBATIM)
add_custom_target(man_page ALL DEPENDS ${TALLYRIG_MAN_PAGE})
install(FILES ${TALLYRIG_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TALLYRIG_COMPLETIONS ${PROJECT_SOURCE_DIR}/completions)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tallyrig)
install(FILES ${TALLYRIG_COMPLETIONS}/_tallyrig
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# Run by their full path (/usr/share/tallyrig/tallyrig-junit): they serve CI
# jobs, not a person's PATH. The pre-commit hook file is not among them:
# pre-commit reads it from a git repository only.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/integrations/tallyrig-junit
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-summary
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-metrics
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyrig)

# The Debian package. Its dependencies are not written here: dpkg-shlibdeps
# reads them off the shared libraries the binary links, so they follow the
# build machine's libraries.
set(TALLYRIG_PACKAGE_MAINTAINER "tallyrig developers <tallyrig@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallyrig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TALLYRIG_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gate CI on measurable budgets registered in budgets.yaml files")
# The summary is the package's synopsis line; CPack indents the description
# below it as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION
    "tallyrig runs each budget's command once, without a shell, records the value \
(a build's wall-clock time, a binary's size, a test count) beside the state of \
the host, prints a report for a person or one JSON document for a program, and \
exits 0, 1, 3 or 2 so a pipeline can act.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The companions in share/tallyrig/ are Python 3; the tool itself runs without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
