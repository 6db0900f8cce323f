# What `make install` puts on a machine and what `make package` wraps into a
# Debian package: the binaries (tallyrig and tallyrig-measure), their manual
# pages (compressed, as Debian ships them), the completion scripts for bash, zsh and fish, each where its shell
# looks for them without any configuration, and the companions that turn a
# check report into JUnit XML, Markdown and OpenMetrics, merge reports, compare
# two or chart many, with the module they share, in share/tallyrig/.
include(GNUInstallDirs)

install(TARGETS tallyrig tallyrig-measure RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# gzip -n leaves the name and time stamp out, so the same page always gives
# the same bytes and the package builds reproducibly.
find_program(TALLYRIG_GZIP gzip REQUIRED)
set(TALLYRIG_MAN_PAGES)
foreach(page tallyrig tallyrig-measure)
    set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1)
    set(compressed ${PROJECT_BINARY_DIR}/${page}.1.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${TALLYRIG_GZIP} ${source} ${compressed}
        DEPENDS ${source}
        COMMENT "Compressing the manual page ${page}.1"
        VERBATIM)
    list(APPEND TALLYRIG_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_page ALL DEPENDS ${TALLYRIG_MAN_PAGES})
install(FILES ${TALLYRIG_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TALLYRIG_COMPLETIONS ${PROJECT_SOURCE_DIR}/completions)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tallyrig)
install(FILES ${TALLYRIG_COMPLETIONS}/_tallyrig
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig-measure.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tallyrig-measure)
install(FILES ${TALLYRIG_COMPLETIONS}/_tallyrig-measure
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${TALLYRIG_COMPLETIONS}/tallyrig-measure.fish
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
