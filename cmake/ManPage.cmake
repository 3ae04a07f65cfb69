# Writes a man page from a program's --help:
#   cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DOUT=page.1 -DWORK=folder [-DEMULATOR=...] -P ManPage.cmake
# The usage text is the page's synopsis, as the program prints it; the
# sections every program shares (the machine root, exit codes) follow.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env VALTO_ROOT=${WORK} ASAN_OPTIONS=detect_leaks=0
                        ${EMULATOR} ${PROGRAM} --help
  OUTPUT_VARIABLE usage RESULT_VARIABLE result)
file(REMOVE_RECURSE ${WORK})
if(NOT result EQUAL 0 OR NOT usage MATCHES "^usage")
  message(FATAL_ERROR "${PROGRAM} --help gave ${result} and no usage:\n${usage}")
endif()
# troff: a backslash is \e, a line may not start with a dot or a quote.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
string(TOUPPER ${NAME} title)
file(WRITE ${OUT} ".TH ${title} 1 \"\" \"Valto TN-500\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH SYNOPSIS
.nf
${usage}.fi
.SH ENVIRONMENT
.TP
.B VALTO_ROOT
The machine root: the folder that holds the machine's registry, its drives
(C:\\e is \\fI\$VALTO_ROOT/drives/c\\fP), the spool folder and the rendezvous of
running programs. By default \\fI\${XDG_DATA_HOME:-\$HOME/.local/share}/valto\\fP.
The first installed program that runs on a root without a registry sets it up
from the installation (\\fIshare/valto/root\\fP): the registry, the install
folder and the TN-500 driver.
.SH EXIT STATUS
0 when the command did what it says, 1 when it failed (the message on
standard error says why and what to do), 2 for a command line it cannot take
or a name that names nothing.
.SH SEE ALSO
.BR vlprinters (1),
.BR vlwatch (1),
.BR vlprintjob (1),
.BR vlreg (1)
")
