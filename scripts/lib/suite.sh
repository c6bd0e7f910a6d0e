# Small JUnit bookkeeping for the shell-script suites of scripts/test.d (sourced, not run).
#   suite_init NAME REPORT_DIR; pass CASE; failed CASE MESSAGE; skip CASE MESSAGE; suite_finish
# suite_finish writes REPORT_DIR/NAME.xml and exits non-zero when any case failed.
suite_init() {
  SUITE_NAME=$1; SUITE_REPORTS=$2; SUITE_CASES=""; SUITE_FAILURES=0
  mkdir -p "$SUITE_REPORTS"
}
# The replacements are quoted: bash 5.2 otherwise reads "&" in them as the matched text.
xml_escape() { local s=${1//&/'&amp;'}; s=${s//</'&lt;'}; s=${s//>/'&gt;'}; printf '%s' "${s//\"/'&quot;'}"; }
pass() { SUITE_CASES+="<testcase classname=\"$SUITE_NAME\" name=\"$1\"/>"; echo "$SUITE_NAME: $1 ok"; }
failed() {
  SUITE_CASES+="<testcase classname=\"$SUITE_NAME\" name=\"$1\"><failure message=\"$(xml_escape "$2")\"/></testcase>"
  SUITE_FAILURES=$((SUITE_FAILURES + 1)); echo "$SUITE_NAME: $1 FAILED: $2" >&2
}
skip() {
  SUITE_CASES+="<testcase classname=\"$SUITE_NAME\" name=\"$1\"><skipped message=\"$(xml_escape "$2")\"/></testcase>"
  echo "$SUITE_NAME: $1 skipped: $2"
}
suite_finish() {
  echo "<testsuites><testsuite name=\"$SUITE_NAME\">$SUITE_CASES</testsuite></testsuites>" \
    >"$SUITE_REPORTS/$SUITE_NAME.xml"
  exit $((SUITE_FAILURES > 0))
}
wait_for() {  # seconds command...: polls every 0.2 s
  local n=$(($1 * 5)); shift
  while ((n-- > 0)); do "$@" && return 0; sleep 0.2; done
  return 1
}
