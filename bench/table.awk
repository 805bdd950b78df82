# The table of bench/run: one row a figure, from "FIGURE key value" lines. Every value a figure
# took, in any round or run, counts towards its median and its range. Goals are checked on the
# medians, except "eq" goals (counts of crashes, wrong outcomes and the like), which every run
# must meet. Variables: soak (the soak's refreshes), rounds.
#   awk -v soak=10000 -v rounds=3 -f bench/table.awk FIGURES...
# A row: figure | ours | peer (or -) | goal text | check: le N, ge N, eq N, ratio_le N
# (ours/peer), or none.
function sort(a, n,    i, j, t) {
    for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
}
function median(key,    a, i, n) {
    n = count[key]
    for (i = 1; i <= n; ++i) a[i] = val[key, i]
    sort(a, n)
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function low(key,    i, m) { m = val[key, 1]; for (i = 2; i <= count[key]; ++i) if (val[key, i] < m) m = val[key, i]; return m }
function high(key,    i, m) { m = val[key, 1]; for (i = 2; i <= count[key]; ++i) if (val[key, i] > m) m = val[key, i]; return m }
function fmt(x) {
    x += 0
    if (x >= 1000 || x <= -1000) return sprintf("%.0f", x)
    if (x >= 100 || x <= -100) return sprintf("%.1f", x)
    if (x >= 10 || x <= -10) return sprintf("%.2f", x)
    return sprintf("%.3f", x)
}
function shown(key) { # "median (low-high)", or the value alone when it never changed
    if (!(key in count)) return "-"
    if (count[key] == 1) return fmt(median(key)) " (1 run)"
    if (low(key) == high(key)) return fmt(median(key)) " (all " count[key] ")"
    return fmt(median(key)) " (" fmt(low(key)) "-" fmt(high(key)) ")"
}
$1 == "FIGURE" { count[$2]++; val[$2, count[$2]] = $3 }
END {
    n = split("\
Refresh latency, median (ms)|latency_median_ms|peer_latency_median_ms|<= 1|le 1\n\
Refresh latency, median vs peer|latency_median_ms|peer_latency_median_ms|<= 1/3 of peer|ratio_le 0.3334\n\
Refresh latency, p99 (ms)|latency_p99_ms|peer_latency_p99_ms|<= 5|le 5\n\
Refresh latency to the report only, median (ms)|latency_to_report_median_ms|-|-|none\n\
Refresh latency, 4 more sites, median (ms)|latency_sites5_median_ms|latency_median_ms|<= 1.1 x 1 site|ratio_le 1.1\n\
Refresh latency, CSS-selector key, median (ms)|latency_css_median_ms|-|<= 2|le 2\n\
Refresh latency, text key, median (ms)|latency_text_median_ms|-|<= 2|le 2\n\
Refresh latency, CSS-selector key vs id key|latency_css_median_ms|latency_median_ms|<= 1.2 x id key|ratio_le 1.2\n\
Refresh latency, text key vs id key|latency_text_median_ms|latency_median_ms|<= 1.2 x id key|ratio_le 1.2\n\
Confirmed refresh: report after the page's request, median (ms)|latency_confirm_report_after_handler_median_ms|latency_report_after_handler_median_ms|<= 5|le 5\n\
Refresh latency, mouse click, median (ms)|latency_mouse_median_ms|latency_median_ms|-|none\n\
Refresh latency with the record kept, median (ms)|latency_record_median_ms|latency_median_ms|-|none\n\
Refresh latency with the record kept, p99 (ms)|latency_record_p99_ms|latency_p99_ms|<= off + 0.5|none\n\
Record after 100,000 refreshes (MiB)|record_size_mib|-|<= 25|le 25\n\
Record window opened on 100,000 rows (ms)|record_window_open_ms|-|<= 300|le 300\n\
Big record: window's thread stalled, worst (ms)|record_stall_worst_ms|-|<= 100|le 100\n\
Big record: stall while the store opens (ms)|record_stall_store_open_ms|-|-|none\n\
Big record: stall while the record window opens (ms)|record_stall_window_open_ms|-|-|none\n\
Big record: record window read through (ms)|record_window_open_done_ms|-|-|none\n\
Big record: stall while a filter is read (ms)|record_stall_filter_ms|-|-|none\n\
Big record: stall while pages are added (ms)|record_stall_pages_ms|-|-|none\n\
Big record: stall while new rows come in (ms)|record_stall_new_rows_ms|-|-|none\n\
Big record: stall while it is pruned (ms)|record_stall_prune_ms|-|-|none\n\
Picker key choice, median (ms)|pick_median_ms|-|<= 50|le 50\n\
PSS with the help page (MiB)|pss_help_mib|-|<= 150|le 150\n\
PSS with the 10,000-element page (MiB)|pss_big_mib|peer_pss_big_mib|<= 0.8 x peer|ratio_le 0.8\n\
PSS growth per 10,000 refreshes (MiB)|pss_growth_per_10k_mib|peer_pss_growth_per_10k_mib|<= 2|le 2\n\
PSS, 5 sites of the 10,000-element page (MiB)|sites5_pss_mib|peer_sites5_pss_mib|<= 0.6 x peer|ratio_le 0.6\n\
PSS added by each site after the first (MiB)|site_extra_mib|-|<= 60|le 60\n\
5 sites at 1 s: lateness, worst median (ms)|sites_schedule_median_late_ms|-|<= 2|le 2\n\
5 sites at 1 s: lateness, max (ms)|sites_schedule_max_late_ms|-|<= 20|le 20\n\
5 sites at 1 s: refreshes without a click|sites_missed|-|0|eq 0\n\
5 sites at 1 s: server clicks - successes|sites_unmatched|-|0|eq 0\n\
Start-up to window shown (ms)|startup_shown_ms|-|<= 250|le 250\n\
Start-up to help page loaded (ms)|startup_loaded_ms|-|<= 600|le 600\n\
Schedule lateness, median (ms)|schedule_median_late_ms|-|<= 2|le 2\n\
Schedule lateness, max (ms)|schedule_max_late_ms|-|<= 20|le 20\n\
Schedule drift of last tick (ms)|schedule_drift_ms|-|<= 10|le 10\n\
Idle CPU, help page, offscreen (% core)|idle_offscreen_help_percent|-|<= 0.1|le 0.1\n\
Idle CPU, help page, Xvfb (% core)|idle_xvfb_help_percent|-|<= 0.1|le 0.1\n\
Idle CPU, auto refresh at 60 s, offscreen (% core)|idle_offscreen_static_percent|-|<= 0.1|le 0.1\n\
Idle CPU, auto refresh at 60 s, Xvfb (% core)|idle_xvfb_static_percent|-|<= 0.1|le 0.1\n\
Idle CPU, every schedule rule on, offscreen (% core)|idle_offscreen_rules_percent|-|<= 0.1|le 0.1\n\
Idle CPU, every schedule rule on, Xvfb (% core)|idle_xvfb_rules_percent|-|<= 0.1|le 0.1\n\
Soak: crashes (exit status)|soak_exit|-|0|eq 0\n\
Soak: statuses written|soak_statuses|-|" soak "|eq " soak "\n\
Soak: server clicks - successes|soak_unmatched|-|0|eq 0\n\
Fault: hung page, to report (ms)|fault_hung_ms|-|<= 10 s limit|le 10050\n\
Fault: renderer killed, to report (ms)|fault_killed_ms|-|<= 10000|le 10000\n\
Fault: next refresh after the kill (ms)|fault_recovered_ms|-|<= 10000|le 10000\n\
Fault: alert from the click (ms)|fault_alert_ms|-|<= 10000|le 10000\n\
Fault: hung for good, to refreshing again (ms)|fault_hung_back_ms|-|<= 15000|le 15000\n\
Fault: auto refresh 1 s, alert page (clicks/min)|fault_alert_clicks_per_min|-|>= 55|ge 55\n\
Fault: connection refused (ms)|fault_refused_ms|-|<= 10000|le 10000\n\
Fault: navigation during click (ms)|fault_navigation_ms|-|<= 10000|le 10000\n\
Fault: click that navigates (ms)|fault_navclick_ms|-|<= 10000|le 10000\n\
Fault: 20 hostile keys, worst (ms)|fault_hostile_worst_ms|-|<= 10000|le 10000\n\
Fault: wrong outcomes reported|fault_wrong_outcomes|-|0|eq 0\n\
Fault: double or stray clicks|fault_extra_clicks|-|0|eq 0\n\
Fault: injected script requests|fault_evil_requests|-|0|eq 0\n\
Fault: event-loop lag, max (ms)|fault_max_lag_ms|-|<= 100|le 100\n\
Login kept after SIGKILL|login_kept|-|1 (yes)|eq 1", rows, "\n")
    printf "Each figure: the median, and in brackets the lowest and the highest value (or \"all N\" when\n"
    printf "N runs gave the same value), over %d round(s); idle CPU over its own runs.\n\n", rounds
    printf "%-50s %-26s %-26s %6s  %-15s %s\n", "figure", "ours", "peer", "ratio", "goal", "met"
    for (i = 1; i <= n; ++i) {
        split(rows[i], f, "|")
        has = (f[2] in count)
        ours = has ? median(f[2]) : ""
        peer = (f[3] != "-" && (f[3] in count)) ? median(f[3]) : ""
        ratio = (ours != "" && peer != "" && peer != 0) ? sprintf("%.2f", ours / peer) : "-"
        split(f[5], c, " ")
        if (!has) met = "missing"
        else if (c[1] == "le") met = (ours + 0 <= c[2] + 0) ? "yes" : "NO"
        else if (c[1] == "ge") met = (ours + 0 >= c[2] + 0) ? "yes" : "NO"
        else if (c[1] == "eq") met = (low(f[2]) == c[2] + 0 && high(f[2]) == c[2] + 0) ? "yes" : "NO"
        else if (c[1] == "ratio_le") met = (ratio != "-" && ours / peer <= c[2] + 0) ? "yes" : "NO"
        else met = "-"
        printf "%-50s %-26s %-26s %6s  %-15s %s\n", f[1], shown(f[2]), (f[3] == "-" ? "-" : shown(f[3])),
            ratio, f[4], met
    }
}
