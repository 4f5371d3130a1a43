# Tests of reports/: one add_program_test line each.
