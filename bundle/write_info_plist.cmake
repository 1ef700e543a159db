# Writes the bundle's Info.plist from its template with the checked-out commit. Runs on every
# build; the file is replaced only when its content changes.
#   -DTEMPLATE= -DOUTPUT= -DSOURCE_DIR= -DTESSEL_VERSION= -DTESSEL_SERVER_ORIGIN=
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --verify HEAD
  OUTPUT_VARIABLE TESSEL_SOURCE_COMMIT
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE git_result
  ERROR_QUIET)
if(NOT git_result EQUAL 0 OR NOT TESSEL_SOURCE_COMMIT MATCHES "^[0-9a-f]+$")
  # Outside a checkout with commits: a well-formed commit that names no revision.
  string(REPEAT "0" 40 TESSEL_SOURCE_COMMIT)
endif()
configure_file("${TEMPLATE}" "${OUTPUT}.new" @ONLY)
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
