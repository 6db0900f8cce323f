# What `make install` puts on a machine and what `make package` wraps into a
# Debian package: the binary, the manual page (compressed, as Debian ships
# them), the completion scripts for bash, zsh and fish, each where its shell
# looks for them without any configuration, and the companions that turn a
# check report into JUnit XML, Markdown and OpenMetrics, merge reports, compare
# two or chart many, with the module they share, in share/tallyrig/.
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
# jobs, not a person's PATH. The module they share sits beside them, where
# each imports it from (writing no bytecode cache there). The pre-commit hook
# file is not among them: pre-commit reads it from a git repository only.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/integrations/tallyrig-junit
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-summary
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-metrics
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-merge
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-compare
                 ${PROJECT_SOURCE_DIR}/integrations/tallyrig-trend
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyrig)
install(FILES ${PROJECT_SOURCE_DIR}/integrations/tallyrig_report.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tallyrig)
