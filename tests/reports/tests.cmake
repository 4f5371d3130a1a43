# Tests of reports/: one add_program_test line each.
add_program_test(rankingf reports)
add_program_test(rankingi reports)
