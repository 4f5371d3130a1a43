# Programs of stars/: one add_program line each.
