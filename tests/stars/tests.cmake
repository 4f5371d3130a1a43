# Tests of stars/: one add_program_test line each.
add_program_test(starscan stars)
add_program_test(starphot stars)
