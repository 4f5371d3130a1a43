# Programs of reports/: one add_program line each.
add_program(rankingf reports)
add_program(rankingi reports)
