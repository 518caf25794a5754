#!/usr/bin/env python3
"""tarn-rules check against a table of rules files, as a user runs the tool.

Each faulty file differs from a clean one by one fault and must give its code,
with its severity, at the line marked /*!*/ (or the line given), and the exit
status of its severity: 1 for an error, 0 for a warning (the faulty files with a
warning hold no error). Each clean file, and the default rules file, must give
no problem at all and exit 0. The command line itself is checked too: help,
version, usage errors and unreadable files.

  check_table.py --tool PROGRAM --work DIR --default-rules FILE --version X.Y.Z
                 --readme README.md [--wine WINE-RUN]

The README's list of problem codes must give each code of the table the
severity the tool gives it, and name no code without a case here.

With --wine the tool is a Windows program, run through the build tree's
wine-run (in the prefix that TARN_WINE_LANE names), with Windows paths.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import sys

from tool_run import Expectations, Tool

MARK = "/*!*/"

# A clean file: variables in capitals against lower-case keys, a type written
# with capitals, a suffix pattern, an entry without a variable, comments.
CLEAN = r"""// Rules of a test machine.
{
  "None": [
    {
      "group": "database servers",
      "subject": [
        { "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc."] },
        { "dbtype": "PostgreSQL", "proc": "%PG_INSTALL%\\bin\\postgres.exe", "sign": ["PostgreSQL Global Development Group", "EnterpriseDB Corporation"] },
        { "dbtype": "redis", "proc": "C:\\Program Files\\Redis\\redis-server.exe", "sign": [] },
        /* every program of the engine's folder */
        { "dbtype": "microsoft sql server", "proc": "%MSSQL_INSTALL%\\Binn\\*.exe", "sign": [] }
      ]
    }
  ],
  "mapping": {
    "%mysql_install%": ["%2_[[>=]5.7&&[<]8.1]_INSTALL%", "%2_[[>=]8.1]_INSTALL%"],
    "%pg_install%": ["%5_[[>=]9.6 && [<]17 || [==]17.*]_INSTALL%"],
    "%mssql_install%": ["%1_[[>=]0]_INSTALL%"]
  }
}
"""

MYSQL = r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc."] }'
REDIS = r'{ "dbtype": "redis", "proc": "C:\\Program Files\\Redis\\redis-server.exe", "sign": [] }'
MYSQL_RULES = r'"%mysql_install%": ["%2_[[>=]5.7&&[<]8.1]_INSTALL%", "%2_[[>=]8.1]_INSTALL%"]'
PG_RULES = r'"%pg_install%": ["%5_[[>=]9.6 && [<]17 || [==]17.*]_INSTALL%"]'


def edit(*pairs, base=CLEAN):
    """The clean file with each (old, new) replaced once."""
    text = base
    for old, new in pairs:
        assert text.count(old) >= 1, old
        text = text.replace(old, new, 1)
    return text


def entry(new):
    """The clean file with the mysql entry replaced, the fault marked."""
    return edit((MYSQL, new + " " + MARK))


def mysql_rules(new):
    return edit((MYSQL_RULES, MARK + " " + new))


def mysql_rule(rule):
    return mysql_rules('"%mysql_install%": ["' + rule + '", "%2_[[>=]8.1]_INSTALL%"]')


# (name, code, severity, text or bytes[, line]). One fault each.
FAULTS = [
    # The text of the file.
    ("missing comma between entries", "json-syntax", "error",
     edit((MYSQL + ",", MYSQL), ('        { "dbtype": "PostgreSQL"', '        ' + MARK + ' { "dbtype": "PostgreSQL"'))),
    ("trailing comma in an array", "json-syntax", "error",
     edit(('"sign": [] }\n      ]', '"sign": [] },\n ' + MARK + '     ]'))),
    ("empty file", "json-syntax", "error", "", 0),
    ("closing bracket too many", "trailing-text", "error", CLEAN + MARK + "}\n"),
    ("member repeated under an escaped name", "duplicate-member", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": [], "\u0073ign": ["X"] }')),
    ("member repeated in an entry", "duplicate-member", "error",
     entry(r'{ "dbtype": "mysql", "sign": [], "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["X"] }')),
    ("UTF-16 with its mark", "not-utf8", "error", b"\xff\xfe" + CLEAN.encode("utf-16-le"), 1),
    ("UTF-16 without a mark", "not-utf8", "error", CLEAN.encode("utf-16-le"), 1),
    ("a Latin-1 byte in a name", "invalid-utf8", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Soci@t@"] }')
     .encode("utf-8").replace(b"@", b"\xe9")),
    ("non-ASCII variable", "non-ascii", "error",
     edit((MYSQL, r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTÄLL%\\bin\\mysqld.exe", "sign": [] } ' + MARK),
          ('"%mysql_install%"', '"%mysql_inställ%"'))),
    ("non-ASCII in a rule text", "non-ascii", "error", mysql_rule("%2_[[>=]5.7＆＆[<]8.1]_INSTALL%")),
    # Members and types.
    ("unknown member at the top", "unknown-member", "warning",
     edit(('  "mapping": {', '  "comment": "test machine", ' + MARK + '\n  "mapping": {'))),
    ("unknown member in a group", "unknown-member", "warning",
     edit(('"group": "database servers",', '"group": "database servers", "name": "x", ' + MARK))),
    ("unknown member in an entry", "unknown-member", "warning",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": [], "Sign": ["X"] }')),
    ("sign misspelt", "missing-member", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sing": ["Oracle America, Inc."] }')),
    ("subject misspelt", "missing-member", "error",
     edit(('"subject": [', '"subjects": [ ' + MARK))),
    ("no None", "missing-member", "error",
     '{ ' + MARK + '\n  "mapping": {}\n}\n'),
    ("sign is a string", "wrong-type", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": "Oracle America, Inc." }')),
    ("dbtype is a number", "wrong-type", "error",
     entry(r'{ "dbtype": 2, "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": [] }')),
    ("mapping is an array", "wrong-type", "error",
     edit(('  "mapping": {', '  "mapping": [], ' + MARK + '\n  "unused": {'))),
    ("a rule that is a number", "wrong-type", "error",
     mysql_rules('"%mysql_install%": [2, "%2_[[>=]5.7]_INSTALL%"]')),
    ("dbtype misspelt", "unknown-dbtype", "error",
     edit(('"dbtype": "PostgreSQL"', MARK + ' "dbtype": "postgres"'))),
    # Variables and "mapping".
    ("variable misspelt", "undefined-variable", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MSQL_INSTALL%\\bin\\mysqld.exe", "sign": [] }')),
    ("no mapping at all", "undefined-variable", "error",
     '{\n  "None": [ { "subject": [\n    ' + MYSQL + ' ' + MARK + '\n  ] } ]\n}\n'),
    ("one percent sign", "variable-form", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL\\bin\\mysqld.exe", "sign": [] }')),
    ("mapping key in capitals", "mapping-key-case", "error",
     mysql_rules('"%MYSQL_INSTALL%": ["%2_[[>=]5.7]_INSTALL%"]')),
    ("mapping entry nobody uses", "unused-mapping", "warning",
     edit((MYSQL_RULES, MYSQL_RULES + ',\n    ' + MARK + ' "%oracle_install%": ["%3_[[>=]0]_INSTALL%"]'))),
    ("mapping entry without rules", "empty-rule-list", "error",
     edit((PG_RULES, MARK + ' "%pg_install%": []'))),
    # Rule texts and conditions.
    ("rule with a one-character condition", "rule-syntax", "error", mysql_rule("%2_[*]_INSTALL%")),
    ("rule without brackets", "rule-syntax", "error", mysql_rule("%2_>=5.7_INSTALL%")),
    ("type code outside the table", "unknown-type-code", "error", mysql_rule("%7_[[>=]5.7]_INSTALL%")),
    ("rules of another type", "rule-type-mismatch", "error",
     edit((PG_RULES, '"%pg_install%": ["%2_[[>=]9.6]_INSTALL%"]'),
          ('"dbtype": "PostgreSQL"', MARK + ' "dbtype": "PostgreSQL"'))),
    ("tail misspelt", "rule-tail", "warning", mysql_rule("%2_[[>=]5.7]_INSTAL%")),
    ("condition without operator", "condition-syntax", "error", mysql_rule("%2_[[>=]5.7&&8]_INSTALL%")),
    ("condition with nothing after the bracket", "condition-syntax", "error", mysql_rule("%2_[[==]]_INSTALL%")),
    ("condition of separators only", "condition-empty", "error", mysql_rule("%2_[||||]_INSTALL%")),
    ("condition with a dot for a version", "condition-empty", "error", mysql_rule("%2_[[>=].]_INSTALL%")),
    ("operator written =>", "operator-misread", "error", mysql_rule("%2_[[=>]5.7]_INSTALL%")),
    ("operator written =<", "operator-misread", "error", mysql_rule("%2_[[=<]8.1]_INSTALL%")),
    ("operator written >>", "operator-misread", "error", mysql_rule("%2_[[>>]5.7]_INSTALL%")),
    ("operator with a blank inside", "operator-misread", "error", mysql_rule("%2_[[> =]5.7]_INSTALL%")),
    ("blanks around the operator", "condition-form", "warning", mysql_rule("%2_[[ >= ]5.7]_INSTALL%")),
    ("letter for a digit", "version-text", "error", mysql_rule("%2_[[>=]5.7&&[<]8.l]_INSTALL%")),
    ("comma in a version", "version-text", "error", mysql_rule("%2_[[>=]5,7]_INSTALL%")),
    ("blank after the bracket", "version-text", "error", mysql_rule("%2_[[>=] 5.7]_INSTALL%")),
    ("two dots in a version", "version-empty-part", "warning", mysql_rule("%2_[[>=]5..7]_INSTALL%")),
    # Signer names.
    ("sign of one empty name", "sign-no-name", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": [""] }')),
    ("sign of no string", "sign-no-name", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": [5, null] }')),
    ("trailing blank in a name", "sign-blank", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc. "] }')),
    ("two names in one", "sign-separator", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc.;MariaDB"] }')),
    ("an empty name beside a real one", "sign-ignored", "warning",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc.", ""] }')),
    ("a name twice", "sign-duplicate", "warning",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "sign": ["Oracle America, Inc.", "Oracle America, Inc."] }')),
    # Process paths.
    ("empty proc", "proc-empty", "error", entry(r'{ "dbtype": "mysql", "proc": "", "sign": [] }')),
    ("proc without a backslash", "proc-no-backslash", "error",
     edit((REDIS, r'{ "dbtype": "redis", "proc": "C:/Redis/redis-server.exe", "sign": [] } ' + MARK))),
    ("no separator after the variable", "proc-after-variable", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%bin\\mysqld.exe", "sign": [] }')),
    ("proc that ends with a separator", "proc-file-part", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\", "sign": [] }')),
    ("star inside a file name", "proc-file-pattern", "error",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%\\bin\\mysql*.exe", "sign": [] }')),
    ("forward slashes after the variable", "proc-forward-slash", "warning",
     entry(r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTALL%/bin/mysqld.exe", "sign": [] }')),
    ("relative path", "proc-relative", "warning",
     edit((REDIS, r'{ "dbtype": "redis", "proc": "Redis\\redis-server.exe", "sign": [] } ' + MARK))),
    ("the same entry twice", "duplicate-entry", "warning",
     edit((REDIS, REDIS + ",\n        " + REDIS.replace("Redis\\\\redis", "REDIS\\\\Redis") + " " + MARK))),
]

# Files that must give no problem at all: each next to a class above, in the
# form that is right.
CLEAN_FILES = [
    ("the clean file", CLEAN),
    ("byte order mark and CR LF", b"\xef\xbb\xbf" + CLEAN.replace("\n", "\r\n").encode("utf-8")),
    ("non-ASCII in paths and names", edit(
        (REDIS, r'{ "dbtype": "redis", "proc": "C:\\Programme\\Datenbänke\\redis-server.exe", "sign": ["Société Générale 数据"] }'))),
    ("escaped member names and values", entry(
        r'{ "dbtype": "my\u0073ql", "pr\u006fc": "%MYSQL_INSTALL%\\bin\\mysqld.exe", "\u0073ign": ["Oracle America, Inc."] }')),
    ("versions with stars and leading zeros", mysql_rule("%2_[[==]5.*||[>=]08.001&&[!=]8.0.*]_INSTALL%")),
    ("rule tail in lower case", mysql_rule("%2_[[>=]5.7]_install%")),
    ("a share path and a variable inside a path", edit(
        (REDIS, r'{ "dbtype": "redis", "proc": "\\\\server\\share\\redis-server.exe", "sign": [] }'),
        (MYSQL, r'{ "dbtype": "mysql", "proc": "D:\\db\\%MYSQL_INSTALL%\\mysqld.exe", "sign": [] }'))),
    ("no subjects and no mapping", '{ "None": [] }\n'),
    ("comments everywhere", "/* a */ {\n  // b\n  \"None\": [ /* c */ { \"subject\": [ " +
     REDIS.replace('"sign": []', '"sign": [] /* , "sign": ["X"] */ // , "proc": ""\n') +
     " ] } ] // d\n} /* e */\n// f\n"),
]


def expected_line(text, given):
    if given is not None:
        return given
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    for number, line in enumerate(text.split("\n"), 1):
        if MARK in line:
            return number
    raise AssertionError("no marked line")


def write(work, name, text):
    # Names that differ only in punctuation ("=>", "=<") would share a file, and
    # the cases run side by side; the name's digest keeps each case's file its own.
    digest = hashlib.sha256(name.encode("utf-8")).hexdigest()[:8]
    path = os.path.join(work, "".join(c if c.isalnum() else "_" for c in name) + "-" + digest + ".dat")
    with open(path, "wb") as out:
        out.write(text if isinstance(text, bytes) else text.encode("utf-8"))
    return path


def check_json(tool, path):
    """Runs check --json; the whole of stdout must be one document."""
    status, out, err = tool.run("check", tool.path(path), "--json")
    try:
        report = json.loads(out)
    except ValueError:
        return status, None, "stdout is not one JSON document: %r (stderr %r)" % (out[:300], err[:300])
    if err.strip():
        return status, report, "unexpected stderr: %r" % err[:300]
    return status, report, None


def run_fault(tool, work, case):
    name, code, severity, text = case[:4]
    line = expected_line(text, case[4] if len(case) > 4 else None)
    path = write(work, name, text)
    status, report, failure = check_json(tool, path)
    if failure:
        return "%s: %s" % (name, failure)
    problems = report.get("problems", [])
    found = [p for p in problems if p.get("code") == code]
    where = ", ".join("%s@%s:%s" % (p["code"], p["line"], p["column"]) for p in problems)
    if not any(p.get("line") == (line or None) or (line == 0 and p.get("line") in (None, 1)) for p in found):
        return "%s: no %s at line %s; got %s" % (name, code, line, where or "nothing")
    if any(p.get("severity") != severity for p in found):
        return "%s: %s is not a %s: %s" % (name, code, severity, found)
    errors = [p for p in problems if p.get("severity") == "error"]
    if severity == "warning" and errors:
        return "%s: a warning case gave errors: %s" % (name, where)
    want = 1 if severity == "error" else 0
    if status != want:
        return "%s: exit status %d, expected %d" % (name, status, want)
    if report.get("errors") != len(errors):
        return "%s: \"errors\" is %r for %d errors" % (name, report.get("errors"), len(errors))
    return None


def run_clean(tool, work, case):
    name, text = case
    path = write(work, name, text)
    status, report, failure = check_json(tool, path)
    if failure:
        return "%s: %s" % (name, failure)
    if report.get("problems") or status != 0:
        return "%s: exit %d, problems %s" % (name, status, report.get("problems"))
    return None


def command_line_failures(tool, work, version, default_rules):
    expectations = Expectations(tool)
    failures = expectations.failures
    expect = expectations.expect

    expect(["--help"], 0, out_has="check FILE [--json]")
    expect(["help"], 0, out_has="Exit status")
    expect(["help", "check"], 0, out_has="usage: tarn-rules check FILE [--json]")
    expect(["check", "--help"], 0, out_has="usage: tarn-rules check FILE [--json]")
    expect(["--version"], 0, out_has="tarn-rules " + version)
    expect([], 2, err_has="usage:", out_empty=True)
    expect(["check"], 2, err_has="wrong number of arguments", out_empty=True)
    expect(["check", "a.dat", "b.dat"], 2, err_has="wrong number of arguments", out_empty=True)
    expect(["check", "--rules", "x", "a.dat"], 2, err_has="no option \"--rules\"", out_empty=True)
    expect(["check", "--rules=x", "a.dat"], 2, err_has="no option \"--rules\"", out_empty=True)
    expect(["check", "--", "--json"], 2, err_has="no such file", out_empty=True)
    expect(["frobnicate"], 2, err_has="unknown command", out_empty=True)
    expect(["help", "frobnicate"], 2, err_has="unknown command", out_empty=True)

    missing = tool.path(os.path.join(work, "no-such-file.dat"))
    expect(["check", missing], 2, err_has="no such file", out_empty=True)
    out = expect(["check", missing, "--json"], 2, err_has="no such file")
    try:
        document = json.loads(out)
        if "error" not in document or document.get("file") != missing:
            failures.append("check --json of a missing file: %r" % document)
    except ValueError:
        failures.append("check --json of a missing file: stdout is not JSON: %r" % out[:200])
    expect(["check", tool.path(work)], 2, err_has="is a directory", out_empty=True)
    large = os.path.join(work, "large.dat")
    with open(large, "wb") as out:
        out.truncate(65 << 20)
    expect(["check", tool.path(large)], 2, err_has="larger than 64 MiB", out_empty=True)
    os.remove(large)

    # Places in the file as stored: after a byte order mark and CR LF line ends,
    # columns counted in characters (two before the fault here are not ASCII).
    path = write(work, "places", b"\xef\xbb\xbf" + edit(
        ('"dbtype": "PostgreSQL"', '"\u00e9\u00e9": 1, "dbtype": "postgres"')).replace("\n", "\r\n").encode("utf-8"))
    status, report, failure = check_json(tool, path)
    places = sorted((p["code"], p["line"], p["column"]) for p in (report or {}).get("problems", []))
    if failure or places != [("unknown-dbtype", 8, 30), ("unknown-member", 8, 11)]:
        failures.append("places: %s" % (failure or places))

    # The default rules: no error (a warning would be shown, not refused).
    status, report, failure = check_json(tool, default_rules)
    errors = [p for p in (report or {}).get("problems", []) if p.get("severity") == "error"]
    if failure or status != 0 or errors or report.get("errors") != 0:
        failures.append("default rules: exit %d, %s" % (status, failure or errors))
    for problem in (report or {}).get("problems", []):
        print("default rules: %(severity)s [%(code)s] at line %(line)s: %(message)s" % problem)
    expect(["check", tool.path(default_rules)], 0, out_has=" 0 errors" if report and report.get("problems")
           else ": no problems")

    # The text form: one line per problem, file:line:column: severity [code]: message.
    path = write(work, "text form", entry(
        r'{ "dbtype": "mysql", "proc": "%MYSQL_INSTAL%\\bin\\mysqld.exe", "sign": ["A", "A"] }'))
    line = expected_line(open(path, encoding="utf-8").read(), None)
    shown = tool.path(path)
    out = expect(["check", shown], 1)
    for piece in ("%s:%d:" % (shown, line), ": error [undefined-variable]: ", "the nearest key is \"%mysql_install%\"",
                  ": warning [sign-duplicate]: ", "%s: 1 error, 2 warnings" % shown):
        if piece not in out:
            failures.append("text form lacks %r: %r" % (piece, out[:500]))
    return failures


# The one code without a case: the checker's own fallback for an entry that the
# plug-in drops for a reason no other code names.
UNTESTED_CODES = {"entry-dropped"}


def readme_failures(readme):
    with open(readme, encoding="utf-8") as source:
        listed = dict(re.findall(r"^\| `([a-z0-9-]+)` \| (error|warning) \|", source.read(), re.M))
    failures = []
    for case in FAULTS:
        code, severity = case[1], case[2]
        if listed.get(code) != severity:
            failures.append("README lists %s as %r, the tool gives %s" % (code, listed.get(code), severity))
    for code in sorted(set(listed) - {case[1] for case in FAULTS} - UNTESTED_CODES):
        failures.append("README lists %s, which no case of the table gives" % code)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--default-rules", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--wine")
    args = parser.parse_args()

    work = os.path.join(args.work, os.environ.get("TARN_WINE_LANE", "") or "plain")
    os.makedirs(work, exist_ok=True)
    tool = Tool(args.tool, args.wine)

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = [pool.submit(run_fault, tool, work, case) for case in FAULTS]
        results += [pool.submit(run_clean, tool, work, case) for case in CLEAN_FILES]
        failures += [r.result() for r in results if r.result()]
    failures += command_line_failures(tool, work, args.version, args.default_rules)
    failures += readme_failures(args.readme)

    # Every code of the tool's list that the table does not name would be a
    # class without a case.
    named = {case[1] for case in FAULTS}
    print("%d faulty files (%d codes), %d clean files, command line" % (len(FAULTS), len(named), len(CLEAN_FILES)))
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
