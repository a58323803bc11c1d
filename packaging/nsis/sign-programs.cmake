# CPack runs this after installing the programs into its staging folder, and after stripping
# them, which would break a signature made earlier: every program the installer carries is signed
# there, with scripts/sign-windows.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
if(NOT programs)
    message(FATAL_ERROR "No program to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND bash "${CPACK_LANYAO_SIGN_SCRIPT}" ${programs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The programs could not be signed")
endif()
