# Renames one member of the state record as the daemon describes it and expects the interface's
# type check to fail on it: the proof that the interface is checked against the daemon's records.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${UI}/src DESTINATION ${WORK})
file(CREATE_LINK ${UI}/node_modules ${WORK}/node_modules SYMBOLIC)
file(WRITE ${WORK}/tsconfig.json [=[
{
  "compilerOptions": {
    "target": "ES2022", "lib": ["ES2023", "DOM"], "module": "ESNext", "moduleResolution": "bundler",
    "strict": true, "noEmit": true, "skipLibCheck": true, "allowImportingTsExtensions": true, "types": []
  },
  "files": ["src/client/state.ts"]
}
]=])
set(check ${NODE} ${UI}/node_modules/typescript/bin/tsc -p ${WORK}/tsconfig.json)
execute_process(COMMAND ${check} RESULT_VARIABLE same OUTPUT_VARIABLE same_out ERROR_VARIABLE same_out TIMEOUT 120)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "the records as the daemon writes them should type-check:\n${same_out}")
endif()
execute_process(COMMAND ${EMIT} --rename DaemonState.dumpsCapturing=dumpsCaptured
  OUTPUT_FILE ${WORK}/src/client/generated/records.ts RESULT_VARIABLE emitted TIMEOUT 60)
if(NOT emitted EQUAL 0)
  message(FATAL_ERROR "api_records_ts failed")
endif()
execute_process(COMMAND ${check} RESULT_VARIABLE changed OUTPUT_VARIABLE changed_out ERROR_VARIABLE changed_out TIMEOUT 120)
if(changed EQUAL 0)
  message(FATAL_ERROR "a renamed record member passed the interface's type check")
endif()
string(FIND "${changed_out}" "dumpsCapturing" named)
if(named EQUAL -1)
  message(FATAL_ERROR "the type check failed without naming the renamed member:\n${changed_out}")
endif()
file(REMOVE_RECURSE ${WORK})
