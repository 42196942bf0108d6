# Sourced by the benchmark scripts that time two commands. They run them in turn (A B A B ...),
# so a warm-up or a slow spell of the machine falls on both alike, and compare them by the
# median of the pairwise ratios. paired_summary FILE reads one pair "A B" a line and prints
# "median-of-A median-of-B median-of-A/B".
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
paired_summary() {
  printf '%s %s %s\n' "$(awk '{ print $1 }' "$1" | median)" "$(awk '{ print $2 }' "$1" | median)" \
    "$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$1" | median)"
}
