# Tests of constants/: one add_program_test line each.
add_program_test(euli constants LIBS gmp)
add_program_test(eulf constants LIBS gmp)
add_program_test(longnum constants TIMEOUT 120 LIBS gmp)
add_program_test(bigcalc constants TIMEOUT 120 LIBS gmp)
