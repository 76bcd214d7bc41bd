# The next match of each cron expression after its start, by python3-croniter.
# Usage: croniter_next.py ZONE FILE, FILE holding lines "EXPRESSION<TAB>YYYY-MM-DD HH:MM:SS"
# (a six-field expression with seconds first, the start as local wall time in ZONE).
# Prints per line "START_EPOCH RESULT_EPOCH YEARS_AHEAD", or "START_EPOCH none -" when croniter
# finds no match. croniter takes seconds as its last field and has no "?", which means "*";
# both day fields must match (day_or=False).
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

from croniter import croniter, CroniterBadDateError

zone = ZoneInfo(sys.argv[1])
with open(sys.argv[2]) as lines:
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        expression, start_text = line.split("\t")
        fields = ["*" if f == "?" else f for f in expression.split()]
        fields = fields[1:] + fields[:1]
        start = datetime.strptime(start_text, "%Y-%m-%d %H:%M:%S")
        start_epoch = int(start.replace(tzinfo=zone).timestamp())
        try:
            found = croniter(" ".join(fields), start, day_or=False).get_next(datetime)
        except CroniterBadDateError:
            print(start_epoch, "none", "-")
            continue
        print(start_epoch, int(found.replace(tzinfo=zone).timestamp()), found.year - start.year)
