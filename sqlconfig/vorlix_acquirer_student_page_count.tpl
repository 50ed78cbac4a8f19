select count(*) as records from vorlix_acquirer_student
where user_id = ?user_id{{if .check_state}}
  and check_state = ?check_state{{end}}{{if .create_time_sta}}
  and create_time {{.ge}} ?create_time_sta{{end}}{{if .create_time_end}}
  and create_time {{.le}} ?create_time_end{{end}}
