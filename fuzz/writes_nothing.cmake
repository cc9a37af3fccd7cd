# Replays a command line that would remove files (--delete-input *) through the
# command-line target in a folder holding one file: the target runs its commands through
# checking stand-ins that succeed, so a line with effects of its own must be left unrun.
# Fails unless the file is still there.
# cmake -DREPLAY=<fuzz_command_line_replay> -DSEED=<file> -DWORK=<folder> -P writes_nothing.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/kept.wav "a file of the folder")
execute_process(COMMAND ${REPLAY} ${SEED} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the replay failed: ${status}")
endif()
if(NOT EXISTS ${WORK}/kept.wav)
  message(FATAL_ERROR "the fuzzed command line removed a file of its working folder")
endif()
