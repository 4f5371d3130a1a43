# Tests of imaging/: one add_program_test line each.
