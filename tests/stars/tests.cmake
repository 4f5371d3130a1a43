# Tests of stars/: one add_program_test line each.
add_program_test(starscan stars PROGRAMS starimgf)
add_program_test(starphot stars PROGRAMS starimgf)
add_program_test(starphot_fit stars)
add_program_test(starphot_search stars)
