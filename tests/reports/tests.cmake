# Tests of reports/: one add_program_test line each. The whole-run tests start
# every benchmark program of their run.
add_program_test(rankingf reports TIMEOUT 40 PROGRAMS frac starimgf starscan starphot relief bigcalc eulf)
add_program_test(rankingi reports PROGRAMS starimgs sieve2 trials2 tabdv2 boards2 smoothen2 euli)
