# Makes the manual pages tillscribe.1 and tillscribe-cli.1 from the programs'
# own --help, printed as roff (TILLSCRIBE_HELP_FORMAT=man), set into the
# pages' templates: what a page says of the command line is what --help says.
#
#   cmake -DCLI=... -DWINDOW=... -DTEMPLATES=... -DOUT=... -DVERSION=... -P ManPages.cmake

# The help of one program as roff. HOME is "~" so that paths below the
# home read as the user's, not as those of whoever builds.
function(help_as_roff var)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME
            TILLSCRIBE_HELP_FORMAT=man HOME=~ ASAN_OPTIONS=detect_leaks=0 ${ARGN} --help
        OUTPUT_VARIABLE text
        ERROR_VARIABLE error
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT text MATCHES "^\\.\\\\\" synopsis\n")
        message(FATAL_ERROR "${ARGN} --help as roff failed (${status}): ${error}")
    endif()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The synopsis of a program's help, and the rest without it.
function(split_synopsis text synopsisVar restVar)
    set(end ".\\\" end of synopsis\n")
    string(FIND "${text}" "${end}" at)
    string(LENGTH "${end}" endLength)
    math(EXPR restAt "${at} + ${endLength}")
    string(SUBSTRING "${text}" 0 ${at} synopsis)
    string(REGEX REPLACE "^\\.\\\\\" synopsis\n" "" synopsis "${synopsis}")
    string(SUBSTRING "${text}" ${restAt} -1 rest)
    set(${synopsisVar} "${synopsis}" PARENT_SCOPE)
    set(${restVar} "${rest}" PARENT_SCOPE)
endfunction()

help_as_roff(window "${WINDOW}")
split_synopsis("${window}" SYNOPSIS WINDOW_HELP)
configure_file(${TEMPLATES}/tillscribe.1.in ${OUT}/tillscribe.1 @ONLY)

help_as_roff(tool "${CLI}")
split_synopsis("${tool}" SYNOPSIS TOOL_HELP)
foreach(command capture filter simulate search receipts index)
    help_as_roff(help "${CLI}" ${command})
    split_synopsis("${help}" synopsis rest)
    string(APPEND SYNOPSIS ".br\n${synopsis}")
    string(TOUPPER ${command} name)
    set(${name}_HELP "${synopsis}.PP\n${rest}")
endforeach()
configure_file(${TEMPLATES}/tillscribe-cli.1.in ${OUT}/tillscribe-cli.1 @ONLY)
