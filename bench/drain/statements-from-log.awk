# The statements of the last run in a PostgreSQL server log (log_statement =
# 'all', the default log_line_prefix '%m [%p] '): its backend is the last one to
# log a statement. From its first PREPARE (the connection's own settings come
# before it) up to its last statement other than the DEALLOCATEs of the
# adapter's destruction, which follows the timed run. Written to the file
# `out`, NUL-separated, for bench_drain_norvalis repete.
#
#   awk -v out=FILE [-v escrita=1] -f statements-from-log.awk < LOG
#
# Without escrita the run must have sent nothing that writes (a run with nothing
# pending); with it, prepared UPDATEs (the marking) are allowed too. Anything
# else fails (exit 1), so that a replay never changes the data it measures.
match($0, /^[0-9-]+ [0-9:.]+ [A-Z]+ \[[0-9]+\] /) {
    head = substr($0, 1, RLENGTH)
    rest = substr($0, RLENGTH + 1)
    pid = head
    sub(/.*\[/, "", pid)
    sub(/\].*/, "", pid)
    cont = ""
    if (rest ~ /^LOG:  statement: /) {
        n[pid]++
        sql[pid, n[pid]] = substr(rest, 18)
        cont = pid
        last = pid
    }
    next
}
/^\t/ && cont != "" { sql[cont, n[cont]] = sql[cont, n[cont]] "\n" substr($0, 2); next }
{ cont = "" }
END {
    if (last == "") { print "no statement logged" > "/dev/stderr"; exit 1 }
    first = 1
    while (first <= n[last] && sql[last, first] !~ /^PREPARE /) first++
    end = n[last]
    while (end >= first && sql[last, end] ~ /^DEALLOCATE /) end--
    if (first > end) { print "no run statement logged" > "/dev/stderr"; exit 1 }
    permitido = escrita ? "^(PREPARE [a-z0-9_]+ AS *(SELECT|UPDATE) |EXECUTE |DEALLOCATE )" : "^(PREPARE [a-z0-9_]+ AS *SELECT |EXECUTE |DEALLOCATE )"
    for (i = first; i <= end; i++) {
        s = sql[last, i]
        if (s !~ permitido) { print "not replayed, the run sent: " substr(s, 1, 120) > "/dev/stderr"; exit 1 }
        printf "%s%c", s, 0 > out
    }
}
