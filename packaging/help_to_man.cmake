# Writes a program's manual page from its own --help text, so that the two cannot drift:
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<v> -DOUT=<page>
#         -P help_to_man.cmake
# The page: NAME (the name and the summary), SYNOPSIS (the help text as printed), and a
# pointer to the README for the rest.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${PROGRAM} --help
                OUTPUT_VARIABLE help ERROR_VARIABLE help_error RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${NAME} --help failed (${status}): ${help_error}")
endif()
# roff: a backslash is written \e, and a line that starts with . or ' would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" upper)
file(WRITE ${OUT}
".TH ${upper} 1 \"\" \"kovautotool ${VERSION}\" \"KovAutoTool\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH SYNOPSIS
.nf
${help}.fi
.SH DESCRIPTION
${SUMMARY}. The options above are those of \\fB${NAME} \\-\\-help\\fR; the README of the
station (/usr/share/doc/kovautotool/README.md) describes each in full.
")
