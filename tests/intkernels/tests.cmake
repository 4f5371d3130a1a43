# Tests of intkernels/: one add_program_test line each.
