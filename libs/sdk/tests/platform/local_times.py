# Local wall times of instants, by Python's zoneinfo.
# Usage: local_times.py ZONE DAY... (DAY as YYYY-MM-DD): every 15 minutes of each day in ZONE,
# from the day's local midnight (first occurrence) to the next midnight, one line per instant:
# "EPOCH YEAR MONTH DAY HOUR MINUTE SECOND WEEKDAY(0=Sunday) YEARDAY(0-based) OFFSET FOLD",
# FOLD 1 for the second occurrence of a repeated wall time.
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

zone = ZoneInfo(sys.argv[1])
for day in sys.argv[2:]:
    start = datetime.fromisoformat(day).replace(tzinfo=zone)
    first = int(start.timestamp())
    last = int((start + timedelta(days=1)).timestamp())
    for epoch in range(first, last, 900):
        t = datetime.fromtimestamp(epoch, zone)
        print(epoch, t.year, t.month, t.day, t.hour, t.minute, t.second, (t.weekday() + 1) % 7,
              t.timetuple().tm_yday - 1, int(t.utcoffset().total_seconds()), t.fold)
