#!/bin/sh
# zebborank-probe report on the fixture night, both formats: the PDF's text read back with
# pdftotext, the HTML parsed, and the HTML opened by a headless Chromium with nothing said on
# its console. Skipped (77) where pdftotext, python3 or Chromium is missing.
#   report_files_test.sh PROBE SOURCE_DIR
set -eu
probe=$1
fixtures=$2/tests/night/fixtures
for tool in pdftotext python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
chromium=$(command -v chromium || command -v chromium-browser || :)
[ -n "$chromium" ] || { echo "SKIP: no Chromium"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for out in night.pdf night.html; do
  "$probe" report --scores "$fixtures/night_of_three_rounds.csv" \
    --log "$fixtures/night_of_three_rounds_presses.csv" --out "$work/$out" --language en \
    >/dev/null 2>"$work/$out.err" || fail "report $out: $(cat "$work/$out.err")"
  grep -q "scores file, line 15: not a score line, skipped" "$work/$out.err" ||
    fail "$out: the line cut by a crash is not said"
done

# The PDF's text: the standings in order with their totals, the rounds, the fastest press.
pdftotext -layout "$work/night.pdf" "$work/night.txt"
python3 - "$work/night.txt" <<'PY' || fail "the PDF's numbers"
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
rows = re.findall(r"^(\d)\s+(.+?)\s{2,}(-?\d+)\s*$", text.split("The race")[0], re.M)
assert rows == [("1", "Bees", "7"), ("2", "Owls", "4"), ("3", "Smith, Jones", "3"),
                ("4", "<b>Ants</b>", "3")], rows
for needed in ["3. Ronde 3: Finale", "1. Owls \u2013 0.650 s (Question 5)",
               "Ties (the bus could not order them): 1", "False starts: 1",
               "button 12 (<b>Ants</b>)"]:
    assert needed in text, needed
PY

# The HTML: well nested, the same standings, nothing from outside.
python3 - "$work/night.html" <<'PY' || fail "the HTML's tables"
import sys
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.table, self.rows, self.cell, self.outside = [], None, [], None, []
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "img", "link", "iframe") or "src" in attrs or "href" in attrs:
            self.outside.append(tag)
        if tag not in ("meta", "br", "line", "polyline"):
            self.stack.append(tag)
        if tag == "table": self.table = attrs.get("id")
        if tag == "tr" and self.table == "standings": self.rows.append([])
        if tag == "td" and self.table == "standings": self.cell = ""
    def handle_startendtag(self, tag, attrs):
        pass
    def handle_endtag(self, tag):
        if tag in ("meta", "br", "line", "polyline"): return
        assert self.stack and self.stack[-1] == tag, (self.stack, tag)
        self.stack.pop()
        if tag == "td" and self.cell is not None:
            self.rows[-1].append(self.cell); self.cell = None
        if tag == "table": self.table = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
r = Reader()
r.feed(open(sys.argv[1], encoding="utf-8").read())
assert not r.stack, r.stack
assert not r.outside, r.outside
rows = [row for row in r.rows if row]
assert rows == [["1", "Bees", "7"], ["2", "Owls", "4"], ["3", "Smith, Jones", "3"],
                ["4", "<b>Ants</b>", "3"]], rows
PY

# Chromium renders it offline, with nothing on its console, the race drawn.
HOME=$work timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$work/profile" --enable-logging=stderr --v=0 --dump-dom \
  "file://$work/night.html" >"$work/dom.html" 2>"$work/chromium.err" ||
  fail "Chromium: $(tail -5 "$work/chromium.err")"
grep -q "<polyline" "$work/dom.html" || fail "Chromium's page has no race"
grep -q "&lt;b&gt;Ants&lt;/b&gt;" "$work/dom.html" || fail "Chromium's page lost a name"
if grep -E "CONSOLE|Uncaught|Refused to" "$work/chromium.err"; then
  fail "Chromium said something on its console"
fi
echo "report files: PDF, HTML and Chromium agree"
