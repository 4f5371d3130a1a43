# Tests of imaging/: one add_program_test line each.
add_program_test(frac imaging)
add_program_test(relief imaging)
add_program_test(smoothen2 imaging)
