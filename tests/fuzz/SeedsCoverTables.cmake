# cmake -DTABLES=tst_media_pure -DSEEDS=folder -DSCRATCH=folder -P SeedsCoverTables.cmake
# Has the pure tests write their table rows as seeds into SCRATCH and fails
# for each one SEEDS lacks or holds with other bytes.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env RJ_FUZZ_SEEDS=${SCRATCH} ${TABLES}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the pure tests failed while writing their rows:\n${output}")
endif()
file(GLOB_RECURSE written RELATIVE ${SCRATCH} ${SCRATCH}/*)
list(LENGTH written count)
if(count EQUAL 0)
  message(FATAL_ERROR "the pure tests wrote no rows into ${SCRATCH}")
endif()
set(missing "")
foreach(seed IN LISTS written)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${seed} ${SEEDS}/${seed}
                  RESULT_VARIABLE different OUTPUT_QUIET ERROR_QUIET)
  if(NOT different EQUAL 0)
    string(APPEND missing "\n  ${seed}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "rows without their seed in ${SEEDS} (tools/fuzz_seeds.sh writes them):${missing}")
endif()
message(STATUS "${count} table rows, each among the seeds")
