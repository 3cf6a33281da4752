# The benchmarks' CSV (header first, no quoted commas) as aligned columns:
#   awk -F, -f bench/table.awk < results.csv
{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR; nf = (NF > nf ? NF : nf) }
END {
    for (r = 1; r <= n; r++) {
        line = ""
        for (i = 1; i <= nf; i++) line = line sprintf("%-" w[i] "s", cell[r, i]) (i < nf ? "  " : "")
        sub(/ +$/, "", line); print line
    }
}
