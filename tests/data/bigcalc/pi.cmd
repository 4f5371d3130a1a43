echo 'scale=16310; 4*a(1)' | BC_LINE_LENGTH=0 bc -l | cut -c1-16302 > pi.txt
