# Programs of stars/: one add_program line each.
add_program(starscan stars)
add_program(starphot stars)
