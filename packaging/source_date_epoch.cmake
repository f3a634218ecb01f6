# SPDX-License-Identifier: MIT
# Read by cpack before it builds the package: every time stamp in it is the
# last commit's time (or SOURCE_DATE_EPOCH when the caller sets one), so that
# two builds of one commit give the same bytes wherever and whenever they run.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
