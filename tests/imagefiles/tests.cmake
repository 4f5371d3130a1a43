# Tests of imagefiles/: one add_program_test line each.
add_program_test(starimgf imagefiles)
add_program_test(starimgs imagefiles)
