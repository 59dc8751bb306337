Vordex letter template
